// The voltmeter models the driver speaks.
#include "dmm/meter_model.h"

namespace {

constexpr const char* DEFAULT_IDENTIFY[] = {"RESET\n", "PRESET NORM\n", "END ON\n", "ID?\n", nullptr};
constexpr const char* DEFAULT_HOLD[] = {"DISP OFF\n", "TARM HOLD\n", nullptr};

constexpr MeterModel DEFAULT_METER = {
    "default", DEFAULT_IDENTIFY, DEFAULT_HOLD, "DCV %f\n", "NPLC %d\n", "DELAY %f\n", "AZERO ON\n", "AZERO OFF\n",
    "TARM SGL\n",
};

}  // namespace

const MeterModel& current_meter_model() { return DEFAULT_METER; }
