// The voltmeter models the driver speaks.
//
// How dmm_configure's settings map (range in volts, integration time in power-line
// cycles, trigger delay in seconds, auto-zero on or off):
//   default  DCV <range>            NPLC <n>              DELAY <s>       AZERO ON|OFF
//   scpi     VOLT:DC:RANG <range>   VOLT:DC:NPLC <n>      TRIG:DEL <s>    ZERO:AUTO ON|OFF
// A reading: TARM SGL (one armed reading) / READ? (one triggered reading, trigger
// source immediate, one sample). Auto takes scpi for a four-field identification, the
// default model for any other reply.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "dmm/meter_model.h"
#include "platform/settings.h"

namespace {

constexpr const char* DEFAULT_IDENTIFY[] = {"RESET\n", "PRESET NORM\n", "END ON\n", "ID?\n", nullptr};
constexpr const char* DEFAULT_HOLD[] = {"DISP OFF\n", "TARM HOLD\n", nullptr};

// The specified meter's one-year DC accuracy: on the 1 V and 10 V ranges the functional
// tests use, and the 100 V range, at the integration times they choose.
constexpr MeterAccuracy DEFAULT_ACCURACY[] = {
    {1.0, 1, 10.0, 2.0},  {1.0, 2, 9.0, 1.0},  {1.0, 5, 8.5, 0.5},  {1.0, 10, 8.0, 0.3},
    {10.0, 1, 9.0, 1.0},  {10.0, 2, 8.5, 0.5}, {10.0, 5, 8.2, 0.3}, {10.0, 10, 8.0, 0.05},
    {100.0, 1, 11.0, 1.0}, {100.0, 10, 10.0, 0.3},
};

constexpr MeterModel DEFAULT_METER = {
    .name = "default",
    .probe_reply = nullptr,  // what auto falls back to
    .identify = DEFAULT_IDENTIFY,
    .identification_end = '\r',
    .hold = DEFAULT_HOLD,
    .range_format = "DCV %f\n",
    .nplc_format = "NPLC %d\n",
    .delay_format = "DELAY %f\n",
    .auto_zero_on = "AZERO ON\n",
    .auto_zero_off = "AZERO OFF\n",
    .trigger = "TARM SGL\n",
    .error_query = nullptr,
};

// A SCPI DC voltmeter: reset and clear its status, identify; then DC volts, one reading
// per READ? on an immediate trigger.
constexpr const char* SCPI_IDENTIFY[] = {"*RST\n", "*CLS\n", "*IDN?\n", nullptr};
constexpr const char* SCPI_HOLD[] = {"CONF:VOLT:DC\n", "TRIG:SOUR IMM\n", "TRIG:COUN 1\n", "SAMP:COUN 1\n", nullptr};

// A 6.5-digit SCPI DC voltmeter's one-year DC accuracy.
constexpr MeterAccuracy SCPI_ACCURACY[] = {
    {1.0, 1, 40.0, 7.0},  {1.0, 10, 40.0, 7.0},  {10.0, 1, 35.0, 5.0},
    {10.0, 10, 35.0, 5.0}, {100.0, 1, 45.0, 6.0}, {100.0, 10, 45.0, 6.0},
};

constexpr MeterModel SCPI_METER = {
    .name = "scpi",
    .probe_reply = "*,*,*,*",  // maker, model, serial, firmware
    .identify = SCPI_IDENTIFY,
    .identification_end = '\n',
    .hold = SCPI_HOLD,
    .range_format = "VOLT:DC:RANG %f\n",
    .nplc_format = "VOLT:DC:NPLC %d\n",
    .delay_format = "TRIG:DEL %f\n",
    .auto_zero_on = "ZERO:AUTO ON\n",
    .auto_zero_off = "ZERO:AUTO OFF\n",
    .trigger = "READ?\n",
    .error_query = "SYST:ERR?\n",
};

// Each built-in model's accuracy, by its name.
struct ModelAccuracy {
  const char* model;
  std::span<const MeterAccuracy> accuracy;
};
constexpr ModelAccuracy ACCURACY[] = {{"default", DEFAULT_ACCURACY}, {"scpi", SCPI_ACCURACY}};

// In the order auto tries them and the unknown-name message lists them.
constexpr const MeterModel* BUILT_IN[] = {&DEFAULT_METER, &SCPI_METER};
constexpr const char* AUTO = "auto";

std::span<const MeterModel* const> extra_models;
const MeterModel* current = &DEFAULT_METER;

// Every model, in the order they are tried: the extra ones, then the built-in ones.
std::array<std::span<const MeterModel* const>, 2> all_models() { return {extra_models, BUILT_IN}; }

template <typename Wanted>
const MeterModel* first_model(Wanted wanted) {
  for (std::span<const MeterModel* const> models : all_models()) {
    for (const MeterModel* model : models) {
      if (wanted(*model)) return model;
    }
  }
  return nullptr;
}

// Whether `text` (up to `end`) has the form of `pattern` (see MeterModel::probe_reply).
bool matches(const char* pattern, const char* text, const char* end) {
  for (; *pattern != '\0'; ++pattern) {
    if (*pattern == '*') {
      // The run ends at a comma, or sooner: try each length, longest first.
      const char* run_end = text;
      while (run_end != end && *run_end != ',') ++run_end;
      for (const char* rest = run_end;; --rest) {
        if (matches(pattern + 1, rest, end)) return true;
        if (rest == text) return false;
      }
    }
    if (text == end || *text != *pattern) return false;
    ++text;
  }
  return text == end;
}

}  // namespace

const char* const METER_MODEL_PROBE = "*IDN?\n";

const MeterModel* meter_model_named(const char* name, bool* known) {
  *known = true;
  if (name == nullptr || *name == '\0') return &DEFAULT_METER;
  if (std::strcmp(name, AUTO) == 0) return nullptr;
  if (const MeterModel* model = first_model([&](const MeterModel& m) { return std::strcmp(name, m.name) == 0; })) {
    return model;
  }
  *known = false;
  return &DEFAULT_METER;
}

void print_meter_model_names() {
  const char* separator = "";
  for (std::span<const MeterModel* const> models : all_models()) {
    for (const MeterModel* model : models) {
      std::printf("%s%s", separator, model->name);
      separator = ", ";
    }
  }
  std::printf(" or %s", AUTO);
}

const MeterModel* meter_model_from_setting() {
  const char* name = std::getenv(METER_MODEL_VARIABLE);
  bool known = true;
  const MeterModel* model = meter_model_named(name, &known);
  if (known) return model;
  std::printf("Unknown meter model '%.32s' (", name);
  print_meter_model_names();
  std::printf("): using default\n");
  return &DEFAULT_METER;
}

const MeterModel& meter_model_for_probe_reply(const char* reply) {
  if (reply == nullptr) return DEFAULT_METER;
  const char* end = reply + std::strlen(reply);
  while (end != reply && (end[-1] == '\n' || end[-1] == '\r')) --end;
  const MeterModel* model = first_model([&](const MeterModel& m) {
    return m.probe_reply != nullptr && matches(m.probe_reply, reply, end);
  });
  return model != nullptr ? *model : DEFAULT_METER;
}

const MeterModel* meter_model_named(const char* name) {
  return first_model([&](const MeterModel& m) { return std::strcmp(name, m.name) == 0; });
}

const MeterAccuracy* meter_accuracy(const MeterModel& model, double range, int nplc) {
  const MeterAccuracy* best = nullptr;
  for (const ModelAccuracy& table : ACCURACY) {
    if (std::strcmp(table.model, model.name) != 0) continue;
    for (const MeterAccuracy& entry : table.accuracy) {
      if (entry.range == range && entry.nplc <= nplc && (best == nullptr || entry.nplc > best->nplc)) best = &entry;
    }
  }
  return best;
}

void use_extra_meter_models(std::span<const MeterModel* const> models) { extra_models = models; }

const MeterModel& current_meter_model() { return *current; }

void use_meter_model(const MeterModel& model) { current = &model; }
