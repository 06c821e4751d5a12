// The command line run switch by switch: the board opened as the switch's row says,
// its parameters taken, its operation run.
#include "tool/benchtool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "platform/board_search.h"
#include "platform/settings.h"
#include "source/service_commands.h"
#include "tool/parameters.h"
#include "tool/switches.h"
#include "tool/usage.h"

namespace {

void close_pipes() {
  if (plat_handle_is_open(read_pipe)) plat_pipe_close(read_pipe);
  if (plat_handle_is_open(write_pipe)) plat_pipe_close(write_pipe);
  read_pipe = 0;
  write_pipe = 0;
}

void print_missing_parameters() {
  print_colour(COLOUR_RED, "\nYou have not entered all the necessary parameters for this command,\n");
  print_colour(COLOUR_RED, "please see the usage below.\n");
  print_usage(switch_rows(), true);
}

void print_unsupported(char typed) {
  // A lone "-" has no letter to show.
  if (typed == '\0') {
    print_colour(COLOUR_RED, "\n- is an unsupported switch, please see usage below.\n");
  } else {
    print_colour_int(COLOUR_RED, "\n-%c is an unsupported switch, please see usage below.\n", typed);
  }
  print_usage(switch_rows(), true);
}

// A bench where no board was found at all gets one line of advice on standard error; a
// folder of virtual boards that holds none has said so already.
void hint_when_no_boards(bool looked_for_boards) {
  const char* virtual_boards = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  if (!looked_for_boards || device_count != 0 || (virtual_boards != nullptr && *virtual_boards != '\0')) return;
  std::fprintf(stderr, "benchsource: no boards found: searched %s; to try without hardware: benchsim -- benchtool -b 0\n",
               plat_board_search_text().c_str());
}

// Opens the switch's board afresh and checks that its firmware knows the switch's
// command. On failure `result` says why.
bool open_for(const SwitchRow& row, char typed, ServiceResult* result) {
  close_pipes();  // the earlier switch's board is opened again
  if (open_board(row.board == BoardUse::overlapped) == 0) {
    *result = SERVICE_BOARD_NOT_OPENED;
    return false;
  }
  if (query_firmware(row.query_code) == 0) {
    print_colour_int(COLOUR_RED, "\nThe current firmware does not support the -%c switch.\n", typed);
    *result = SERVICE_NOT_SUPPORTED;
    return false;
  }
  return true;
}

// Copies the switch's parameters. A parameter that is missing, or too long for its
// buffer, refuses the switch: cutting a path or a number would act on something the
// user did not type.
bool take_parameters(const SwitchRow& row, int argc, char** argv, int index, SwitchParams* params) {
  for (int k = 0; k < row.required + row.optional; ++k) {
    int at = index + 1 + k;
    const char* text = at < argc ? argv[at] : nullptr;
    if (text == nullptr) {
      if (k < row.required) return false;
      text = "0";  // an optional number left out reads as 0
    }
    if (std::strlen(text) >= SWITCH_PARAM_SIZE) return false;
    std::strcpy(params->text[k], text);
  }
  return true;
}

// Runs the switch at argv[index]. `result` is the run's result; a refused switch
// (missing or failing parameter) leaves it alone.
NextSwitch run_switch(int argc, char** argv, int index, SwitchParams* params, ServiceResult* result) {
  char typed = argv[index][1];
  const SwitchRow* row = typed == '\0' ? nullptr : find_switch(typed);
  if (row == nullptr) {
    print_unsupported(typed);
    return NextSwitch::go_on;
  }
  if (row->board != BoardUse::none && !open_for(*row, typed, result)) return NextSwitch::stop;
  if (!take_parameters(*row, argc, argv, index, params)) {
    print_missing_parameters();
    return NextSwitch::go_on;
  }
  return row->run(params, result);
}

}  // namespace

std::uint32_t benchtool_main(int argc, char** argv) {
  save_console_attributes();
  set_text_colour(COLOUR_NORMAL);
  std::fputs("\n", stdout);
  external_cal_available = true;
  std::snprintf(device_name, sizeof device_name, "%s", "Blackfin USB-LAN EZ-EXTENDER");

  SwitchParams params{};
  ServiceResult result = SERVICE_OK;
  bool looked_for_boards = false;  // a switch that lists or opens boards ran
  if (argc < 2) {
    print_colour(COLOUR_RED, "\nPlease enter a valid switch, see usage below.\n");
    print_usage(switch_rows(), true);
  } else {
    for (int index = 1; index < argc; ++index) {
      const char* arg = argv[index];
      if (arg[0] != '-') continue;
      device_count = count_boards(INTERFACE_GUID);
      device_number = arg[1] == '\0' ? 0 : parse_device_number(arg + 2);
      const SwitchRow* row = find_switch(arg[1]);
      looked_for_boards = looked_for_boards || (row != nullptr && row->letter != 'h');
      if (run_switch(argc, argv, index, &params, &result) == NextSwitch::stop) {
        std::fflush(stdout);
        hint_when_no_boards(looked_for_boards);
        return result;
      }
    }
  }
  hint_when_no_boards(looked_for_boards);
  close_pipes();
  std::fputs("\n", stdout);
  restore_console_attributes();
  std::fflush(stdout);
  return result;
}
