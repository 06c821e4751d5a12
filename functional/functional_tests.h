// Functional tests of the source on its test jig, measured with the GPIB voltmeter.
#pragma once

#include <cmath>

// Framework.
int linear_regression(const double* x, const double* y, int count, double* slope, double* intercept);
bool report_test_result(const char* label, const char* units, double value, double lower, double upper);
// The line `name`'s `ordinal`-th occurrence in the run, judged by the active limit set;
// with an `uncertainty` (expanded, k=2) also decided by the active decision rule. A value
// computed from readings not all of which came (`measured` false) is indeterminate.
bool judge_line(const char* name, int ordinal, double value, double uncertainty = NAN, bool measured = true);

// The basic groups, each returning its pass flag; run_basic_tests runs them from its
// table in basic_runner.cpp.
bool run_offset_dac_tests();
bool run_compound_dac_tests();
bool run_attenuator_tests();
bool run_adc_tests();
bool run_voltage_step_tests();

// The basic run: relays exercised once per process, every basic group, one verdict.
extern bool hardware_config_cycled;
// Set: a basic run ends at its first failing group, the later ones not run (a plan's choice).
extern bool stop_at_failing_group;
void cycle_hardware_config();
void run_basic_tests();

// Output voltage tests, selector 0 to 10.
void run_output_voltage_tests(int selector);
