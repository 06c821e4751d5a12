#include "tool/benchtool.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diag/diagnostics.h"
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "source/bench_source.h"
#include "source/service_commands.h"
#include "console/console.h"
#include "tool/loopback.h"
#include "tool/tool_ops.h"
#include "usbio/io_service.h"

namespace {

constexpr std::size_t PARAM_SIZE = 512;  // at most 511 characters and the terminator
constexpr int MAX_PARAMS = 3;

// One row of the switch table: how the frame treats the switch before its operation.
struct SwitchRow {
  char letter;
  bool uses_board;
  bool overlapped;     // opened with time-outs; blocking mode otherwise
  std::uint32_t query_code;
  int required;        // parameters that must follow the switch
  int optional;        // parameters after those, read when present
};

constexpr SwitchRow SWITCHES[] = {
    {'a', false, false, 0, 0, 0},
    {'h', false, false, 0, 0, 0},
    {'v', true, true, USB_CMND_FIRMWARE_VERSION, 0, 0},
    {'u', true, false, USB_CMND_USBIO_START, 0, 0},
    {'c', true, true, USB_CMND_LOOPBACK, 1, 1},
    {'l', true, true, USB_CMND_LOOPBACK, 0, 0},
    {'r', true, true, USB_CMND_LOOPBACK, 0, 0},
    {'d', true, true, USB_CMND_MEMORY_DUMP, 2, 0},
    {'s', true, true, USB_CMND_MEMORY_WRITE, 3, 0},
    {'f', true, true, USB_CMND_MEMORY_WRITE, 2, 0},
    {'b', false, false, 0, 1, 0},
};

const SwitchRow* find_switch(char typed) {
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(typed)));
  for (const SwitchRow& row : SWITCHES) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

// The parameters of the switch being run, as `main` keeps them: the numbers are not
// reset between switches.
struct Params {
  char psz[MAX_PARAMS][PARAM_SIZE];
  std::uint32_t ui[MAX_PARAMS];
};

enum class Next { go_on, stop };

void close_pipes() {
  if (plat_handle_is_open(read_pipe)) plat_pipe_close(read_pipe);
  if (plat_handle_is_open(write_pipe)) plat_pipe_close(write_pipe);
  read_pipe = 0;
  write_pipe = 0;
}

void print_missing_parameters() {
  print_colour(COLOUR_RED, "\nYou have not entered all the necessary parameters for this command,\n");
  print_colour(COLOUR_RED, "please see the usage below.\n");
  print_usage(true);
}

// Copies the switch's parameters. A parameter that is missing, or too long for its
// buffer, refuses the switch: cutting a path or a number would act on something the
// user did not type.
bool take_parameters(const SwitchRow& row, int argc, char** argv, int index, Params* params) {
  for (int k = 0; k < row.required + row.optional; ++k) {
    int at = index + 1 + k;
    const char* text = at < argc ? argv[at] : nullptr;
    if (text == nullptr) {
      if (k < row.required) return false;
      text = "0";  // an optional number left out reads as 0
    }
    if (std::strlen(text) >= PARAM_SIZE) return false;
    std::strcpy(params->psz[k], text);
  }
  return true;
}

// Converts the parameters, runs the checks and then the operation, whose result
// becomes the run's result; a failed check leaves the result alone.
void run_operation(char letter, Params* params, ServiceResult* result) {
  std::uint32_t* ui = params->ui;
  switch (letter) {
    case 'v':
      *result = print_firmware_info();
      return;
    case 'u':
      *result = io_service(true);
      return;
    case 'c':
      parse_number(params->psz[0], &ui[0]);
      parse_number(params->psz[1], &ui[1]);
      if (!check_size(ui[0])) return;
      *result = run_loopback(false, ui[0], ui[1]);
      return;
    case 'l':
      *result = run_loopback(false, 4096, 0);
      return;
    case 'r':
      *result = run_loopback(true, 4096, 0);
      return;
    case 'd':
      parse_number(params->psz[0], &ui[0]);
      parse_number(params->psz[1], &ui[1]);
      if (!check_count(ui[1])) return;
      *result = memory_dump(ui[0], ui[1]);
      return;
    case 's':
      parse_number(params->psz[0], &ui[0]);
      parse_number(params->psz[1], &ui[1]);
      parse_number(params->psz[2], &ui[2]);
      if (!check_count(ui[1]) || !check_value(ui[2])) return;
      *result = memory_set(ui[0], ui[1], static_cast<std::uint8_t>(ui[2]));
      return;
    case 'f':
      parse_number(params->psz[1], &ui[1]);
      *result = file_download(params->psz[0], ui[1]);
      return;
    default:
      return;
  }
}

// Runs the switch at argv[index]. `result` is the run's result; a refused switch
// (missing or failing parameter) leaves it alone.
Next run_switch(int argc, char** argv, int index, Params* params, ServiceResult* result) {
  const char* arg = argv[index];
  char typed = arg[1];
  const SwitchRow* row = typed == '\0' ? nullptr : find_switch(typed);
  if (row == nullptr) {
    // A lone "-" has no letter to show.
    if (typed == '\0') {
      print_colour(COLOUR_RED, "\n- is an unsupported switch, please see usage below.\n");
    } else {
      print_colour_int(COLOUR_RED, "\n-%c is an unsupported switch, please see usage below.\n", typed);
    }
    print_usage(true);
    return Next::go_on;
  }
  if (row->letter == 'a') {
    std::printf("\nDetected %d ", static_cast<int>(device_count));
    print_colour_str(COLOUR_GREEN, "%s ", device_name);
    std::fputs(device_count == 1 ? "device\n" : "devices\n", stdout);
    return Next::go_on;
  }
  if (row->letter == 'h') {
    print_usage(false);
    return Next::go_on;
  }
  if (row->uses_board) {
    close_pipes();  // the earlier switch's board is opened again
    if (open_board(row->overlapped) == 0) {
      *result = SERVICE_BOARD_NOT_OPENED;
      return Next::stop;
    }
    if (query_firmware(row->query_code) == 0) {
      print_colour_int(COLOUR_RED, "\nThe current firmware does not support the -%c switch.\n", typed);
      *result = SERVICE_NOT_SUPPORTED;
      return Next::stop;
    }
  }
  if (!take_parameters(*row, argc, argv, index, params)) {
    print_missing_parameters();
    return Next::go_on;
  }
  if (row->letter == 'b') {
    parse_number(params->psz[0], &params->ui[0]);
    if (bench_src_init(static_cast<int>(params->ui[0])) != 0) {
      print_colour(COLOUR_RED, "-b Option initialization failed\n");
      return Next::stop;
    }
    run_diagnostics();
    return Next::go_on;
  }
  run_operation(row->letter, params, result);
  return Next::go_on;
}

}  // namespace

std::uint32_t benchtool_main(int argc, char** argv) {
  save_console_attributes();
  set_text_colour(COLOUR_NORMAL);
  std::fputs("\n", stdout);
  external_cal_available = true;
  std::snprintf(device_name, sizeof device_name, "%s", "Blackfin USB-LAN EZ-EXTENDER");

  Params params{};
  ServiceResult result = SERVICE_OK;
  if (argc < 2) {
    print_colour(COLOUR_RED, "\nPlease enter a valid switch, see usage below.\n");
    print_usage(true);
  } else {
    for (int index = 1; index < argc; ++index) {
      const char* arg = argv[index];
      if (arg[0] != '-') continue;
      device_count = count_boards(INTERFACE_GUID);
      device_number = arg[1] == '\0' ? 0 : parse_device_number(arg + 2);
      if (run_switch(argc, argv, index, &params, &result) == Next::stop) {
        std::fflush(stdout);
        return result;
      }
    }
  }
  close_pipes();
  std::fputs("\n", stdout);
  restore_console_attributes();
  std::fflush(stdout);
  return result;
}
