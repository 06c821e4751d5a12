// The diagnostics program driven by another program instead of a keyboard: the start
// every session makes, then command words run one at a time through the program's own
// command table, exactly as typed words are (benchrun's plan is such a session).
#pragma once

#include <ctime>

#include "source/service_commands.h"

// Everything one run of the program keeps between commands. Arguments that an input
// leaves out keep what an earlier command gave them; before that they are 0.
struct DiagState {
  bool running = true;
  int command = 99;
  char input_str[64] = {};
  int dummy = 0;
  int data = 0;
  int data2 = 0;
  int data3 = 0;
  double voltage = 0.0;
  double start = 0.0;
  double stop = 0.0;
  int num_step = 0;
  int cycles = 0;
  int serial_port[7] = {};
  AdcResults adc_results = {};
  std::tm source_time = {};
  char file_name[256] = {};
};

// What every session does after its banner, on an instrument that bench_src_init
// opened: prints the firmware's version record (telling its texts as the bench's facts)
// and puts the instrument in serviced mode, in which every later instrument command
// serves the instrument's console, file and voltmeter requests before it returns.
void start_diagnostics_session();

// Runs one command word ("7", "8,10", "4,3,1") on `state` as the program's loop runs a
// typed one: the word (cut at 63 characters, as a typed word is) is the command's input,
// its number picks the command (no number: state.command again), and a number without a
// command is said to be unknown as the loop says it. False when no command ran.
bool run_diagnostics_command(DiagState& state, const char* word);
