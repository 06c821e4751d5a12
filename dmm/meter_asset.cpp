#include "dmm/meter_asset.h"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "dmm/meter_model.h"
#include "events/run_events.h"
#include "events/run_identity.h"
#include "platform/settings.h"

namespace {

bool text_of(const toml::table& root, const char* key, std::string* value, std::string* error) {
  const toml::node* node = root.get(key);
  *value = node != nullptr && node->is_string() ? node->value<std::string>().value_or("") : "";
  if (value->empty()) *error = std::string(key) + " is not given as a text";
  return !value->empty();
}

bool date_of(const toml::table& root, const char* key, std::string* value, std::string* error) {
  const toml::node* node = root.get(key);
  if (node == nullptr || !node->is_date()) {
    *error = std::string(key) + " is not given as a date (YYYY-MM-DD)";
    return false;
  }
  toml::date date = *node->value<toml::date>();
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(date.year), static_cast<unsigned>(date.month),
                static_cast<unsigned>(date.day));
  *value = text;
  return true;
}

}  // namespace

bool parse_meter_asset(const std::string& text, const std::string& source, MeterAsset* asset, std::string* error) {
  toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(source));
  if (!parsed) {
    *error = "line " + std::to_string(parsed.error().source().begin.line) + ": " +
             std::string(parsed.error().description());
    return false;
  }
  const toml::table& root = parsed.table();
  for (auto&& [key, value] : root) {
    std::string_view name = key.str();
    if (name != "asset" && name != "model" && name != "calibrated" && name != "due") {
      *error = "unknown key '" + std::string(name) + "' (a record has asset, model, calibrated and due)";
      return false;
    }
  }
  MeterAsset read;
  if (!text_of(root, "asset", &read.asset, error) || !text_of(root, "model", &read.model, error) ||
      !date_of(root, "calibrated", &read.calibrated, error) || !date_of(root, "due", &read.due, error)) {
    return false;
  }
  if (meter_model_named(read.model.c_str()) == nullptr) {
    *error = "model \"" + read.model + "\" is not a meter model this program knows";
    return false;
  }
  if (read.due < read.calibrated) {
    *error = "due " + read.due + " is before calibrated " + read.calibrated;
    return false;
  }
  *asset = std::move(read);
  return true;
}

bool use_meter_asset_setting(std::string* error) {
  const char* overdue = std::getenv(METER_OVERDUE_VARIABLE);
  bool refuse = overdue != nullptr && std::strcmp(overdue, "refuse") == 0;
  if (overdue != nullptr && *overdue != '\0' && !refuse && std::strcmp(overdue, "mark") != 0) {
    *error = std::string(METER_OVERDUE_VARIABLE) + " is mark or refuse, not '" + overdue + "'";
    return false;
  }
  const char* path = std::getenv(METER_ASSET_VARIABLE);
  if (path == nullptr || *path == '\0') return true;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  if (file) text << file.rdbuf();
  MeterAsset asset;
  std::string why = "cannot be read";
  if (!file || file.bad() || !parse_meter_asset(text.str(), path, &asset, &why)) {
    *error = std::string("meter asset ") + path + ": " + why;
    return false;
  }
  // The model in use gives the lines' uncertainty: a record that names another meter is a
  // wrong record, not one to run on. With auto the meter is chosen only once it answers.
  bool known = true;
  const MeterModel* in_use = meter_model_named(std::getenv(METER_MODEL_VARIABLE), &known);
  if (in_use != nullptr && asset.model != in_use->name) {
    *error = "meter asset " + asset.asset + " (" + path + "): its model is " + asset.model +
             ", but the meter in use is " + in_use->name + " (" + METER_MODEL_VARIABLE + ")";
    return false;
  }
  std::string today = utc_now_millis().substr(0, 10);
  if (refuse && today > asset.due) {
    *error = "meter asset " + asset.asset + " (" + path + "): its calibration was due on " + asset.due +
             ", and " + METER_OVERDUE_VARIABLE + "=refuse";
    return false;
  }
  events_meter_asset(asset.asset.c_str(), asset.model.c_str(), asset.calibrated.c_str(), asset.due.c_str());
  return true;
}
