// A voltmeter model: the command texts that dmm_init, dmm_configure and dmm_read send.
// What dmm_configure's arguments mean is the same for every model; each model says how
// its meter spells them. A new model is one more entry in meter_models.cpp.
#pragma once

struct MeterModel {
  const char* name;
  // Sent in order after the device clear; the last one asks for the identification,
  // which dmm_init reads next. nullptr ends the list.
  const char* const* identify;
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
};

// The model dmm_* speak to.
const MeterModel& current_meter_model();
