/*
 * Turns a run record into indented JSON text and back, and puts that text on disk under the run's
 * id. Writing goes through small builders, one per part of the record, which escape texts and
 * spell out non-finite numbers before the library prints them. Reading parses the text into a JSON
 * tree and walks it with a reader that checks each value's type, copies it into the record and
 * stops at the first fault, whose place and reason land in the caller's error string. The two
 * directions must agree on field names: one added to the writer reaches a store only if the reader
 * takes it too, and one the reader demands makes files without it unreadable.
 */
#include "results/store/run_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/visible_text.h"
#include "platform/file_sync.h"

namespace {

using Json = nlohmann::ordered_json;

// The library's dump throws by default on a string that is not valid UTF-8, so bad bytes are
// replaced before a text enters the tree. Reading does not reverse this: a replaced byte comes
// back as its visible characters.
std::string text(const std::string& value) { return visible_text(value, VISIBLE_BAD_UTF8); }

Json texts(const std::vector<std::string>& values) {
  Json shown = Json::array();
  for (const std::string& value : values) shown.push_back(text(value));
  return shown;
}

// JSON has no NaN or infinity: they are written as words.
Json number(double value) {
  // Without these words dump would print null for all three, and an infinite limit would read back
  // as NaN. number_of in the reader knows the same three words.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

Json line_json(const ResultLine& line) {
  Json json = {{"position", line.position}, {"occurrence", line.occurrence}, {"group", text(line.group)},
               {"name", text(line.name)},   {"value", number(line.value)},   {"low", number(line.low)},
               {"high", number(line.high)}, {"unit", text(line.unit)},       {"passed", line.passed},
               {"sweep", line.sweep}};
  // The two keys go in together or not at all, and the reader relies on it: a line with a decision
  // must have an uncertainty too.
  if (!line.decision.empty()) {  // decided with the meter's uncertainty
    json["uncertainty"] = number(line.uncertainty);
    json["decision"] = text(line.decision);
  }
  return json;
}

// What judged and ran the run, as the JSON export gives it.
Json basis_json(const RunRecord& run) {
  // These keys are written even when the run has no plan or asset, with whatever the record holds,
  // so a file made here has each part the reader's basis looks for.
  return {{"limit_set", {{"name", text(run.limit_set)}, {"sha256", text(run.limit_set_sha256)}}},
          {"plan", {{"name", text(run.plan)}, {"sha256", text(run.plan_sha256)}}},
          {"decision_rule", text(run.decision_rule)},
          {"meter_asset",
           {{"id", text(run.meter_asset)}, {"model", text(run.meter_asset_model)},
            {"calibrated", text(run.meter_calibrated)}, {"due", text(run.meter_due)}, {"overdue", run.meter_overdue}}}};
}

Json sweep_json(const RecordedSweep& sweep) {
  Json points = Json::array();
  // Each row becomes a list with one number per column, in the order of columns. The reader
  // refuses a row of another length.
  for (std::size_t row = 0; row < sweep.rows(); ++row) {
    Json point = Json::array();
    for (std::size_t c = 0; c < sweep.columns.size(); ++c) point.push_back(number(sweep.at(row, c)));
    points.push_back(std::move(point));
  }
  return {{"group", text(sweep.group)}, {"name", text(sweep.name)}, {"columns", texts(sweep.columns)},
          {"units", texts(sweep.units)}, {"points", std::move(points)}};
}

// ---------------------------------------------------------------------------------
// Reading: every field is checked for its type before it is taken (nothing throws), and
// the first one that is wrong is named.

struct Reader {
  std::string* error;

  // Returns false so that a check can report and leave in one statement. Callers stop at the first
  // false, so the message kept is that of the first fault.
  bool fail(const std::string& where, const char* what) {
    *error = where + ": " + what;
    return false;
  }

  // The pointer leads into the parsed tree and is good only as long as that tree lives. At the top
  // level `where` is empty and the name stands alone; deeper down the message reads like
  // "limit_set.sha256: missing".
  const Json* field(const Json& object, const char* name, const std::string& where) {
    auto found = object.find(name);
    if (found == object.end()) {
      fail(where.empty() ? name : where + "." + name, "missing");
      return nullptr;
    }
    return &*found;
  }

  bool get(const Json& object, const char* name, const std::string& where, std::string* out) {
    const Json* value = field(object, name, where);
    if (value == nullptr) return false;
    if (!value->is_string()) return fail(where + "." + name, "not a text");
    *out = value->get_ref<const std::string&>();
    return true;
  }

  // Serves the integer fields; text, bool and double have overloads of their own, which win over
  // the template. The type of the record's field thus decides which JSON type is accepted.
  template <typename Integer>
  bool get(const Json& object, const char* name, const std::string& where, Integer* out) {
    const Json* value = field(object, name, where);
    if (value == nullptr) return false;
    // The test is on how the number was written: 3 passes, 3.0 is a floating-point value to the
    // parser and is refused.
    if (!value->is_number_integer()) return fail(where + "." + name, "not a whole number");
    // The parser keeps non-negative integers as unsigned. 9223372036854775808, one more than long
    // long holds, would turn negative in the conversion below, so it is stopped first.
    if (value->is_number_unsigned() && value->get<unsigned long long>() > std::numeric_limits<long long>::max()) {
      return fail(where + "." + name, "out of range");
    }
    long long whole = value->get<long long>();
    // Checks against the field's own type: for a 32-bit int, 3000000000 fits the long long above
    // but is refused here instead of being cut down by the cast.
    if (whole < std::numeric_limits<Integer>::min() || whole > std::numeric_limits<Integer>::max()) {
      return fail(where + "." + name, "out of range");
    }
    *out = static_cast<Integer>(whole);
    return true;
  }

  bool get(const Json& object, const char* name, const std::string& where, bool* out) {
    const Json* value = field(object, name, where);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return fail(where + "." + name, "not true or false");
    *out = value->get<bool>();
    return true;
  }

  // Takes the value itself, not a name to look up, so that it serves both named fields and the
  // unnamed cells of a sweep's points. Whole numbers are accepted as well.
  bool number_of(const Json& value, const std::string& where, double* out) {
    if (value.is_number()) {
      *out = value.get<double>();
      return true;
    }
    if (value.is_null()) {  // as export writes NaN
      *out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (value.is_string()) {
      const std::string& word = value.get_ref<const std::string&>();
      if (word == "nan") *out = std::numeric_limits<double>::quiet_NaN();
      else if (word == "inf") *out = std::numeric_limits<double>::infinity();
      else if (word == "-inf") *out = -std::numeric_limits<double>::infinity();
      else return fail(where, "not a number");
      return true;
    }
    return fail(where, "not a number");
  }

  bool get(const Json& object, const char* name, const std::string& where, double* out) {
    const Json* value = field(object, name, where);
    return value != nullptr && number_of(*value, where + "." + name, out);
  }

  bool array(const Json& object, const char* name, const std::string& where, const Json** out) {
    *out = field(object, name, where);
    if (*out == nullptr) return false;
    if (!(*out)->is_array()) return fail(where + "." + name, "not a list");
    return true;
  }

  // Appends to `out` without clearing it, so the caller must pass an empty list. A wrong item is
  // named by its index, as in "sweeps[0].columns[2]: not a text".
  bool texts(const Json& object, const char* name, const std::string& where, std::vector<std::string>* out) {
    const Json* list = nullptr;
    if (!array(object, name, where, &list)) return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& item = (*list)[i];
      if (!item.is_string()) return fail(where + "." + name + "[" + std::to_string(i) + "]", "not a text");
      out->push_back(item.get_ref<const std::string&>());
    }
    return true;
  }

  bool line(const Json& value, const std::string& where, ResultLine* out) {
    if (!value.is_object()) return fail(where, "not an object");
    // The && chain stops at the first field that fails, so its message is not overwritten by a
    // later one. An uncertainty without a decision is ignored.
    return get(value, "position", where, &out->position) && get(value, "occurrence", where, &out->occurrence) &&
           get(value, "group", where, &out->group) && get(value, "name", where, &out->name) &&
           get(value, "value", where, &out->value) && get(value, "low", where, &out->low) &&
           get(value, "high", where, &out->high) && get(value, "unit", where, &out->unit) &&
           get(value, "passed", where, &out->passed) && get(value, "sweep", where, &out->sweep) &&
           (!value.contains("decision") || (get(value, "uncertainty", where, &out->uncertainty) &&
                                            get(value, "decision", where, &out->decision)));
  }

  // What judged and ran the run; a file written before runs had it holds none of it.
  bool basis(const Json& record, RunRecord* run) {
    // Absent gives a null pointer and true, so the part is skipped; present but not an object
    // gives false. A part that is there must be complete: a plan without its sha256 fails the
    // file.
    auto part = [&](const char* name, const Json** out) {
      *out = record.contains(name) ? field(record, name, "") : nullptr;
      return *out == nullptr || out[0]->is_object() || fail(name, "not an object");
    };
    const Json* limit_set = nullptr;
    const Json* plan = nullptr;
    const Json* meter = nullptr;
    if (!part("limit_set", &limit_set) || !part("plan", &plan) || !part("meter_asset", &meter)) return false;
    if (limit_set != nullptr && (!get(*limit_set, "name", "limit_set", &run->limit_set) ||
                                 !get(*limit_set, "sha256", "limit_set", &run->limit_set_sha256))) {
      return false;
    }
    if (plan != nullptr &&
        (!get(*plan, "name", "plan", &run->plan) || !get(*plan, "sha256", "plan", &run->plan_sha256))) {
      return false;
    }
    if (meter != nullptr && (!get(*meter, "id", "meter_asset", &run->meter_asset) ||
                             !get(*meter, "model", "meter_asset", &run->meter_asset_model) ||
                             !get(*meter, "calibrated", "meter_asset", &run->meter_calibrated) ||
                             !get(*meter, "due", "meter_asset", &run->meter_due) ||
                             !get(*meter, "overdue", "meter_asset", &run->meter_overdue))) {
      return false;
    }
    return !record.contains("decision_rule") || get(record, "decision_rule", "", &run->decision_rule);
  }

  bool sweep(const Json& value, const std::string& where, RecordedSweep* out) {
    if (!value.is_object()) return fail(where, "not an object");
    const Json* points = nullptr;
    // The columns have to be read before the points, since each point's length is checked against
    // them below.
    if (!get(value, "group", where, &out->group) || !get(value, "name", where, &out->name) ||
        !texts(value, "columns", where, &out->columns) || !texts(value, "units", where, &out->units) ||
        !array(value, "points", where, &points)) {
      return false;
    }
    for (std::size_t row = 0; row < points->size(); ++row) {
      const Json& point = (*points)[row];
      std::string at = where + ".points[" + std::to_string(row) + "]";
      // Values are stored flat, row after row, with nothing marking where a row ends. With two
      // columns, [[1, 2], [3, 4]] becomes 1, 2, 3, 4; one short row would shift all the values
      // after it.
      if (!point.is_array() || point.size() != out->columns.size()) return fail(at, "not one number per column");
      for (std::size_t c = 0; c < point.size(); ++c) {
        double number = 0.0;
        if (!number_of(point[c], at + "[" + std::to_string(c) + "]", &number)) return false;
        out->values.push_back(number);
      }
    }
    return true;
  }

  bool firmware(const Json& record, RunRecord* run) {
    const Json* fields = field(record, "firmware", "");
    if (fields == nullptr) return false;
    if (!fields->is_object()) return fail("firmware", "not an object");
    // Each known firmware field must be present, even if its text is empty. Adding a name to the
    // list therefore makes files written before it fail here.
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
      if (!get(*fields, FIRMWARE_FIELD_NAMES[i], "firmware", &run->firmware[i])) return false;
    }
    return true;
  }

  // Compares the contents of the strings, case included. A new kind or verdict has to be added to
  // the caller's list before files that carry it can be read.
  bool one_of(const std::string& value, std::initializer_list<const char*> words, const char* name) {
    for (const char* word : words) {
      if (value == word) return true;
    }
    return fail(name, "not a known value");
  }

  // A run's id is a UUID: it names the run's file and is matched by its leading part.
  bool uuid(const std::string& id) {
    static constexpr char FORM[] = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (id.size() != sizeof FORM - 1) return fail("id", "not a run id");
    for (std::size_t i = 0; i < id.size(); ++i) {
      // Digits of either case pass. The cast matters because isxdigit is undefined for a negative
      // char, which a byte above 127 can be.
      bool hex = std::isxdigit(static_cast<unsigned char>(id[i])) != 0;
      if (FORM[i] == '-' ? id[i] != '-' : !hex) return fail("id", "not a run id");
    }
    return true;
  }

  // Fills the run as it goes, so after a failure it holds the fields read up to then and must not
  // be used. Keys that are not asked for are ignored.
  bool record(const Json& record, RunRecord* run) {
    if (!record.is_object()) return fail("the file", "not an object");
    const std::string top;
    if (!get(record, "id", top, &run->id) || !uuid(run->id) || !get(record, "started", top, &run->started) ||
        !get(record, "ended", top, &run->ended) || !get(record, "station", top, &run->station) ||
        !get(record, "operator", top, &run->operator_name) || !get(record, "unit", top, &run->unit) ||
        !get(record, "instrument", top, &run->instrument) || !firmware(record, run) ||
        !get(record, "meter", top, &run->meter) || !get(record, "software", top, &run->software) ||
        !get(record, "kind", top, &run->kind) || !one_of(run->kind, {"basic", "output", "warmup", "calibration"}, "kind") ||
        !get(record, "selector", top, &run->selector) || !get(record, "verdict", top, &run->verdict) ||
        !one_of(run->verdict, {VERDICT_PASS, VERDICT_FAIL, VERDICT_INCOMPLETE, VERDICT_ABORTED}, "verdict")) {
      return false;
    }
    // Optional: export's text of a run has no count of failed readings.
    if (record.contains("failed_readings") && !get(record, "failed_readings", top, &run->failed_readings)) {
      return false;
    }
    // Checked outside the branch above: when the key is absent, the value tested is the one a
    // fresh RunRecord starts with.
    if (run->failed_readings < 0) return fail("failed_readings", "out of range");
    if (!basis(record, run)) return false;
    const Json* lines = nullptr;
    const Json* sweeps = nullptr;
    if (!array(record, "lines", top, &lines) || !array(record, "sweeps", top, &sweeps)) return false;
    for (std::size_t i = 0; i < lines->size(); ++i) {
      // The entry is added first and filled in place, so a line that fails stays in the list half
      // read.
      if (!line((*lines)[i], "lines[" + std::to_string(i) + "]", &run->lines.emplace_back())) return false;
    }
    for (std::size_t i = 0; i < sweeps->size(); ++i) {
      if (!sweep((*sweeps)[i], "sweeps[" + std::to_string(i) + "]", &run->sweeps.emplace_back())) return false;
    }
    return true;
  }
};

// Each field's name comes with a dot before it; at the top there is nothing before it.
std::string tidy(std::string where) { return where.rfind('.', 0) == 0 ? where.substr(1) : where; }

}  // namespace

std::string run_file_text(const RunRecord& run) {
  Json firmware = Json::object();
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) firmware[FIRMWARE_FIELD_NAMES[i]] = text(run.firmware[i]);
  Json lines = Json::array();
  for (const ResultLine& line : run.lines) lines.push_back(line_json(line));
  Json sweeps = Json::array();
  for (const RecordedSweep& sweep : run.sweeps) sweeps.push_back(sweep_json(sweep));
  Json record = {{"id", text(run.id)}, {"started", text(run.started)}, {"ended", text(run.ended)},
                 {"station", text(run.station)}, {"operator", text(run.operator_name)}, {"unit", text(run.unit)},
                 {"instrument", run.instrument}, {"firmware", std::move(firmware)}, {"meter", text(run.meter)},
                 {"software", text(run.software)}, {"kind", text(run.kind)}, {"selector", run.selector},
                 {"verdict", text(run.verdict)}, {"failed_readings", run.failed_readings}};
  // The JSON type keeps keys in the order they are added, so the basis follows the verdict and the
  // long lists, set after it, come last in the file.
  record.update(basis_json(run));
  record["lines"] = std::move(lines);
  record["sweeps"] = std::move(sweeps);
  return record.dump(2, ' ', false) + "\n";
}

bool read_run_file_text(const std::string& file_text, RunRecord* run, std::string* error) {
  // The last argument turns exceptions off: bad input gives a discarded value. Text left over
  // after the JSON value counts as bad input too.
  Json record = Json::parse(file_text, nullptr, false);
  if (record.is_discarded()) {
    *error = "not JSON, or cut short";
    return false;
  }
  *run = RunRecord{};
  // The run was reset just before because the reader appends to its lists; a reused record would
  // otherwise keep its old lines and sweeps.
  Reader reader{error};
  if (reader.record(record, run)) return true;
  *error = tidy(*error);
  return false;
}

bool write_run_file(const std::string& folder, const RunRecord& run, std::string* path, std::string* error) {
  std::error_code failed;
  // The result is not tested here: if the folder could not be made, opening the file in it fails
  // below and that error is reported.
  std::filesystem::create_directories(folder, failed);
  std::filesystem::path final_path = std::filesystem::path(folder) / (run.id + RUN_FILE_SUFFIX);
  std::filesystem::path partial = std::filesystem::path(folder) / (run.id + RUN_FILE_PARTIAL_SUFFIX);
  *path = final_path.string();
  std::string content = run_file_text(run);
  // Binary mode keeps the line ends as they are in the text, on Windows too.
  std::FILE* file = std::fopen(partial.string().c_str(), "wb");
  if (file == nullptr) {
    *error = partial.string() + ": " + std::strerror(errno);
    return false;
  }
  // The sync is tried only after all the bytes were taken; a short write skips it.
  bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() && plat_sync_file(file);
  // Saved before fclose, which may change errno. A saved value of 0 is reported as EIO, so the
  // message does not say success.
  int saved = errno;
  // fclose stands first so that the file is closed even when the write failed; with the operands
  // swapped, the handle would leak then.
  written = std::fclose(file) == 0 && written;
  // Only a synced and closed file gets the final name, and a run file already there under that
  // name is replaced.
  if (written) std::filesystem::rename(partial, final_path, failed);
  if (!written || failed) {
    *error = partial.string() + ": " + (written ? failed.message() : std::strerror(saved != 0 ? saved : EIO));
    // Comes after the message is built, because remove overwrites `failed`, which may hold the
    // reason the rename failed.
    std::filesystem::remove(partial, failed);
    return false;
  }
  return true;
}
