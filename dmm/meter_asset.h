// The voltmeter as an asset: the record of the meter on the bench (its asset id, its
// model in the meter-model table, when it was calibrated and when it is due again),
// read from the TOML file BENCHSOURCE_METER_ASSET names and recorded with every run.
//
//   asset = "DMM-0042"
//   model = "default"        # a model of dmm/meter_models.cpp
//   calibrated = 2026-06-01
//   due = 2027-06-01
#pragma once

#include <string>

struct MeterAsset {
  std::string asset;
  std::string model;
  std::string calibrated;  // YYYY-MM-DD
  std::string due;
};

// The record of the TOML `text` (from `source`); false with `error` saying what is wrong.
bool parse_meter_asset(const std::string& text, const std::string& source, MeterAsset* asset, std::string* error);

// The record BENCHSOURCE_METER_ASSET names, told to the run events for every later run's
// record (nothing when unset). A record whose model is not the one BENCHSOURCE_METER_MODEL
// names (the default one when unset; auto is not known before the meter answers) is
// refused. With BENCHSOURCE_METER_OVERDUE=refuse, a meter whose calibration is due before
// today (UTC) is refused; otherwise its runs are marked overdue.
// False with `error` saying what is wrong; nothing is told then.
bool use_meter_asset_setting(std::string* error);
