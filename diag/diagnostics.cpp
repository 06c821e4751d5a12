#include "diag/diagnostics.h"

#include <cctype>
#include <cstdio>

#include "console/console.h"
#include "diag/diag_internal.h"
#include "diag/diag_session.h"

namespace {

// Reads one word of at most 63 characters. A longer word is cut there and its rest
// dropped, so that the tail of a mistyped word never runs as a command of its own.
// False at the end of the console input.
bool read_word(char (&word)[64]) {
  if (std::scanf("%63s", word) != 1) return false;
  int next = std::getchar();
  while (next != EOF && std::isspace(next) == 0) next = std::getchar();
  return true;
}

// Runs the word in state.input_str; false when its number has no command.
bool run_input_word(DiagState& state) {
  std::sscanf(state.input_str, "%d", &state.command);  // no number: the previous command again
  DiagAction action = find_diag_command(state.command);
  if (action == nullptr) {
    print_colour_int(COLOUR_MAGENTA, "Unknown Command <%d> : For Usage <0>,  to QUIT <99> \n", state.command);
    return false;
  }
  action(state);
  return true;
}

}  // namespace

void start_diagnostics_session() {
  print_and_tell_firmware_info();
  // From here on every instrument command serves the instrument's console, file and
  // voltmeter requests before it returns.
  bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr);
}

bool run_diagnostics_command(DiagState& state, const char* word) {
  if (word != state.input_str) std::snprintf(state.input_str, sizeof state.input_str, "%s", word);
  return run_input_word(state);
}

void run_diagnostics() {
  print_colour(COLOUR_WHITE, "*********************************************************\n");
  print_colour(COLOUR_WHITE, "********   Bench Source Diagnostic Program    ***********\n");
  print_colour(COLOUR_WHITE, "*********************************************************\n\n");
  start_diagnostics_session();
  print_diagnostic_options();

  DiagState state;
  while (state.running) {
    std::fputs("\nEnter Command\n", stdout);
    std::fflush(stdout);
    if (!read_word(state.input_str)) {
      quit_diagnostics(state);  // end of input: nothing more can come, so quit as 99 does
      break;
    }
    run_input_word(state);
  }
  std::fflush(stdout);
}
