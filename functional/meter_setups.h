// The voltmeter set-ups the functional tests and the warm-up test measure with, each
// named once, and the meter brought up before its first use.
#pragma once

// Voltmeter auto-zero switch: 0 switches auto-zero on, any other value off.
constexpr int AUTO_ZERO_ON = 0;
constexpr int AUTO_ZERO_OFF = 1;

struct MeterSetup {
  double range;   // volts, DC
  int nplc;       // integration time in power-line cycles
  double delay;   // seconds from trigger to reading
  int auto_zero;  // AUTO_ZERO_ON or AUTO_ZERO_OFF
};

// Sweeps of the output on the 10 V range: output voltage, voltage step, ADC low-gain inputs.
constexpr MeterSetup METER_10V_SWEEP = {10.0, 2, 0.02, AUTO_ZERO_OFF};
// The calibration output test: the same with auto-zero.
constexpr MeterSetup METER_10V_SWEEP_AUTO_ZERO = {10.0, 2, 0.02, AUTO_ZERO_ON};
// Offset DAC sweeps.
constexpr MeterSetup METER_10V_OFFSET_DAC = {10.0, 2, 0.03, AUTO_ZERO_ON};
// Major DAC sweeps, direct and through the attenuator.
constexpr MeterSetup METER_10V_MAJOR_DAC = {10.0, 2, 0.035, AUTO_ZERO_ON};
// Minor DAC sweeps: a few millivolts over the 1 V range, integrated longer.
constexpr MeterSetup METER_1V_MINOR_DAC = {1.0, 5, 0.05, AUTO_ZERO_ON};
// The ADC's high-gain inputs, measured before the ADC reads them.
constexpr MeterSetup METER_1V_ADC_INPUT = {1.0, 5, 0.05, AUTO_ZERO_OFF};
// Settling readings while the ADC reads the low-gain and the high-gain sweep.
constexpr MeterSetup METER_10V_ADC_SETTLING = {10.0, 1, 0.01, AUTO_ZERO_OFF};
constexpr MeterSetup METER_1V_ADC_SETTLING = {1.0, 4, 0.05, AUTO_ZERO_OFF};
// The warm-up test's slow, quiet readings.
constexpr MeterSetup METER_10V_WARMUP = {10.0, 10, 0.05, AUTO_ZERO_ON};

// Opens the meter unless it is open already; a failed opening is tried again next time.
void ensure_meter_ready();
void configure_meter(const MeterSetup& setup);
