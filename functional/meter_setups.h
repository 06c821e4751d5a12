// The voltmeter set-ups the functional tests and the warm-up test measure with, each
// named once.
#pragma once

#include "dmm/dmm.h"

// Sweeps of the output on the 10 V range: output voltage, voltage step, ADC low-gain inputs.
constexpr DmmSetup METER_10V_SWEEP = {10.0, 2, 0.02, DMM_AUTO_ZERO_OFF};
// The calibration output test: the same with auto-zero.
constexpr DmmSetup METER_10V_SWEEP_AUTO_ZERO = {10.0, 2, 0.02, DMM_AUTO_ZERO_ON};
// Offset DAC sweeps.
constexpr DmmSetup METER_10V_OFFSET_DAC = {10.0, 2, 0.03, DMM_AUTO_ZERO_ON};
// Major DAC sweeps, direct and through the attenuator.
constexpr DmmSetup METER_10V_MAJOR_DAC = {10.0, 2, 0.035, DMM_AUTO_ZERO_ON};
// Minor DAC sweeps: a few millivolts over the 1 V range, integrated longer.
constexpr DmmSetup METER_1V_MINOR_DAC = {1.0, 5, 0.05, DMM_AUTO_ZERO_ON};
// The ADC's high-gain inputs, measured before the ADC reads them.
constexpr DmmSetup METER_1V_ADC_INPUT = {1.0, 5, 0.05, DMM_AUTO_ZERO_OFF};
// Settling readings while the ADC reads the low-gain and the high-gain sweep.
constexpr DmmSetup METER_10V_ADC_SETTLING = {10.0, 1, 0.01, DMM_AUTO_ZERO_OFF};
constexpr DmmSetup METER_1V_ADC_SETTLING = {1.0, 4, 0.05, DMM_AUTO_ZERO_OFF};
// The warm-up test's slow, quiet readings.
constexpr DmmSetup METER_10V_WARMUP = {10.0, 10, 0.05, DMM_AUTO_ZERO_ON};
