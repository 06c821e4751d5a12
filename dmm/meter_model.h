// A voltmeter model: the command texts that dmm_init, dmm_configure and dmm_read send,
// and what its meter answers the identification probe. What dmm_configure's arguments
// mean is the same for every model; each model says how its meter spells them. A new
// model is one more entry in meter_models.cpp, written with designated initializers.
#pragma once

#include <span>

// The meter's DC voltage accuracy on one range at one integration time, as its maker
// specifies it for a year after calibration: +/-(ppm of the reading + ppm of the range).
struct MeterAccuracy {
  double range;  // volts
  int nplc;      // the shortest integration time, in power-line cycles, this holds for
  double ppm_of_reading;
  double ppm_of_range;
};

struct MeterModel {
  const char* name;  // as BENCHSOURCE_METER_MODEL names it
  // What this model's meter answers METER_MODEL_PROBE, as a pattern over the whole reply
  // (its closing line end left out): `*` stands for any run of characters other than a
  // comma, and every other character for itself. "*,*,*,*" is the four comma-separated
  // fields of an IEEE 488.2 identification. nullptr: auto never chooses it by its reply.
  const char* probe_reply;
  // Sent in order after the device clear; the last one asks for the identification,
  // which dmm_init reads next. nullptr ends the list.
  const char* const* identify;
  // Where the identification's text ends: dmm_init prints it up to there.
  char identification_end;
  // Sent after the identification: the meter then waits for a trigger. nullptr ends it.
  const char* const* hold;
  // printf formats, each a whole command: the DC range in volts (double), the
  // integration time in power-line cycles (int), the trigger delay in seconds (double).
  const char* range_format;
  const char* nplc_format;
  const char* delay_format;
  const char* auto_zero_on;
  const char* auto_zero_off;
  // Takes one reading, which the meter then sends as a number.
  const char* trigger;
  // Asked once the meter is set up; a reply whose number is not 0 is shown. nullptr: not asked.
  const char* error_query;
};

// With BENCHSOURCE_METER_MODEL=auto, dmm_init asks this first (the IEEE 488.2
// identification query) and chooses the model from the reply.
extern const char* const METER_MODEL_PROBE;

// The model BENCHSOURCE_METER_MODEL names (the default one when unset or empty; an
// unknown name is reported and the default used); nullptr for auto.
const MeterModel* meter_model_from_setting();
// The model of this name as the setting takes it (nullptr or empty: the default one;
// "auto": nullptr). *known is false for a name no model has (the default one is given).
const MeterModel* meter_model_named(const char* name, bool* known);
// "default, scpi or auto": every name a model may be given by, for messages.
void print_meter_model_names();
// The first model whose probe_reply matches `reply`, the reply to METER_MODEL_PROBE; the
// default one when none does or there was no reply (nullptr).
const MeterModel& meter_model_for_probe_reply(const char* reply);

// The model named `name` (not auto); nullptr when there is none.
const MeterModel* meter_model_named(const char* name);
// The accuracy of `model` on `range` at `nplc`, from the models' accuracy table beside
// them: the entry of that range with the longest integration time not above `nplc`;
// nullptr when the table has none.
const MeterAccuracy* meter_accuracy(const MeterModel& model, double range, int nplc);

// Models beyond the built-in ones (a test's own), empty until set: they are named and
// matched like the built-in ones, and tried before them. `models` must outlive their use.
void use_extra_meter_models(std::span<const MeterModel* const> models);

// The model dmm_* speak to: the default one until dmm_init chooses.
const MeterModel& current_meter_model();
void use_meter_model(const MeterModel& model);
