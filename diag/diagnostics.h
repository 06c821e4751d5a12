// The interactive bench source diagnostic program and its source warm-up test.
#pragma once

void run_diagnostics();
void run_source_warmup_test(int cycles, int seconds);

// The printed lists of the program.
void print_diagnostic_options();
void print_hardware_config_codes();
void print_output_range_options();
