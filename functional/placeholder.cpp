// Placeholders until the functional tests land.
#include "functional/functional_tests.h"

// Fixed answers that let callers link: the tests and the reporter return false, the regression
// returns 0 without writing through its pointers, and the void functions do nothing.
bool hardware_config_cycled = false;
int linear_regression(const double*, const double*, int, double*, double*) { return 0; }
bool report_test_result(const char*, const char*, double, double, double) { return false; }
bool run_offset_dac_tests() { return false; }
bool run_compound_dac_tests() { return false; }
bool run_attenuator_tests() { return false; }
bool run_adc_tests() { return false; }
bool run_voltage_step_tests() { return false; }
void cycle_hardware_config() {}
void run_basic_tests() {}
void run_output_voltage_tests(int) {}
