// The diagnostics program's command table, shared by the loop, the actions and the
// option list (the loop's state, DiagState, is in diag_session.h).
#pragma once

#include <cstddef>
#include <ctime>

#include "console/console.h"
#include "diag/diag_session.h"
#include "source/bench_source.h"
#include "source/service_commands.h"

using DiagAction = void (*)(DiagState& state);

// One command of the program: its number, what it does, and its entry in the option
// list. A new command is its action in commands.cpp and a row of the table there.
struct DiagCommand {
  int number;
  DiagAction action;
  unsigned colour = COLOUR_WHITE;  // of the entry's lines
  const char* option = nullptr;    // the entry's text after the number; nullptr: not on the list
  const char* detail = nullptr;    // an indented second line of the entry, or nullptr
};

// The action of a command number; nullptr for numbers without one.
DiagAction find_diag_command(int number);

// Prints the firmware's version record and tells its texts as the bench's facts.
void print_and_tell_firmware_info();
// A calibration of `type`, told as one group whose readings the instrument alone counts.
unsigned calibrate_told(CAL_TYPE_ENUM type);

// Command 99, also taken at the end of the console input.
void quit_diagnostics(DiagState& state);

// The calendar record as 24 characters of text and a line feed ("Sun Jan  1 00:00:00 2006\n").
// Fields out of their ranges never write beyond `size` bytes.
void format_source_time(const std::tm& record, char* text, std::size_t size);
