// benchtool's switches, one row each: how the board is opened for the switch, the
// parameters it takes, what it runs and how the usage text shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/service_result.h"

inline constexpr std::size_t SWITCH_PARAM_SIZE = 512;  // at most 511 characters and the terminator
inline constexpr int SWITCH_MAX_PARAMS = 3;

// The parameters of the switch being run, as the command line's run keeps them: the
// numbers are not reset between switches.
struct SwitchParams {
  char text[SWITCH_MAX_PARAMS][SWITCH_PARAM_SIZE];
  std::uint32_t number[SWITCH_MAX_PARAMS];
};

// What the command line does after a switch has run.
enum class [[nodiscard]] NextSwitch { go_on, stop };

inline const char* to_text(NextSwitch next) {
  switch (next) {
    case NextSwitch::go_on: return "go on";
    case NextSwitch::stop: return "stop";
  }
  return "unknown";  // a value from outside the enumeration
}

enum class BoardUse {
  none,
  blocking,
  overlapped,  // opened with time-outs
};

// Where the switch stands in the usage text's summary line.
enum class SummaryPlace {
  hidden,
  item,
  end_of_line,  // the line wraps after it
  last,
};

struct SwitchRow {
  char letter;
  BoardUse board;
  std::uint32_t query_code;  // the USB command the firmware must support
  int required;              // parameters that must follow the switch
  int optional;              // parameters after those, read when present ("0" otherwise)
  // Converts the parameters, runs the checks and then the operation, whose result
  // becomes the run's result; a failed check leaves the result alone.
  NextSwitch (*run)(SwitchParams* params, ServiceResult* result);
  unsigned colour;
  const char* synopsis;
  const char* description;
  SummaryPlace summary;
};

std::span<const SwitchRow> switch_rows();

// The row of a switch letter in either case; nullptr for an unknown one.
const SwitchRow* find_switch(char typed);
