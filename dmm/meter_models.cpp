// The voltmeter models the driver speaks.
//
// How dmm_configure's settings map (range in volts, integration time in power-line
// cycles, trigger delay in seconds, auto-zero on or off):
//   default  DCV <range>            NPLC <n>              DELAY <s>       AZERO ON|OFF
//   scpi     VOLT:DC:RANG <range>   VOLT:DC:NPLC <n>      TRIG:DEL <s>    ZERO:AUTO ON|OFF
// A reading: TARM SGL (one armed reading) / READ? (one triggered reading, trigger
// source immediate, one sample).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmm/meter_model.h"
#include "platform/settings.h"

namespace {

constexpr const char* DEFAULT_IDENTIFY[] = {"RESET\n", "PRESET NORM\n", "END ON\n", "ID?\n", nullptr};
constexpr const char* DEFAULT_HOLD[] = {"DISP OFF\n", "TARM HOLD\n", nullptr};

constexpr MeterModel DEFAULT_METER = {
    "default", DEFAULT_IDENTIFY, '\r', DEFAULT_HOLD, "DCV %f\n", "NPLC %d\n", "DELAY %f\n", "AZERO ON\n", "AZERO OFF\n",
    "TARM SGL\n", nullptr,
};

// A SCPI DC voltmeter: reset and clear its status, identify; then DC volts, one reading
// per READ? on an immediate trigger.
constexpr const char* SCPI_IDENTIFY[] = {"*RST\n", "*CLS\n", "*IDN?\n", nullptr};
constexpr const char* SCPI_HOLD[] = {"CONF:VOLT:DC\n", "TRIG:SOUR IMM\n", "TRIG:COUN 1\n", "SAMP:COUN 1\n", nullptr};

constexpr MeterModel SCPI_METER = {
    "scpi", SCPI_IDENTIFY, '\n', SCPI_HOLD, "VOLT:DC:RANG %f\n", "VOLT:DC:NPLC %d\n", "TRIG:DEL %f\n", "ZERO:AUTO ON\n",
    "ZERO:AUTO OFF\n", "READ?\n", "SYST:ERR?\n",
};

constexpr const MeterModel* MODELS[] = {&DEFAULT_METER, &SCPI_METER};
constexpr const char* AUTO = "auto";

const MeterModel* current = &DEFAULT_METER;

}  // namespace

const char* const METER_MODEL_PROBE = "*IDN?\n";

const MeterModel* meter_model_from_setting() {
  const char* name = std::getenv(METER_MODEL_VARIABLE);
  if (name == nullptr || *name == '\0') return &DEFAULT_METER;
  if (std::strcmp(name, AUTO) == 0) return nullptr;
  for (const MeterModel* model : MODELS) {
    if (std::strcmp(name, model->name) == 0) return model;
  }
  std::printf("Unknown meter model '%.32s' (default, scpi or auto): using default\n", name);
  return &DEFAULT_METER;
}

// An IEEE 488.2 identification is four comma-separated fields: maker, model, serial,
// firmware. A meter that does not know the query gives no reply or something else.
const MeterModel& meter_model_for_probe_reply(const char* reply) {
  if (reply == nullptr) return DEFAULT_METER;
  int commas = 0;
  for (const char* c = reply; *c != '\0'; ++c) commas += *c == ',' ? 1 : 0;
  return commas == 3 ? SCPI_METER : DEFAULT_METER;
}

const MeterModel& current_meter_model() { return *current; }

void use_meter_model(const MeterModel& model) { current = &model; }
