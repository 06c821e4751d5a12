#include <vector>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The result lines of the sweep that judge a column: its linearity lines judge the
// residuals and the linearity, its accuracy lines the accuracy (the largest and the
// smallest value, one line each).
std::vector<const ResultLine*> judges_of(const RunRecord& run, int sweep, const std::string& column) {
  const char* tail = column == "ACCURACY" ? " Accuracy" : column == "RESIDUAL" || column == "LINEARITY" ? " Linearity" : nullptr;
  std::vector<const ResultLine*> judges;
  for (const ResultLine& line : run.lines) {
    if (tail != nullptr && line.sweep == sweep && ends_with(line.name, tail)) judges.push_back(&line);
  }
  return judges;
}

// A field quoted when it holds what CSV gives meaning to; a byte that is not UTF-8 (an
// old store's) as \xHH, so that the file reads as UTF-8.
std::string field(const std::string& value) {
  std::string text = visible_text(value, VISIBLE_BAD_UTF8);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The column's decision is its judges' worst (fail, then indeterminate, then pass): a
// point is no better decided than the line that judged the extreme it belongs to could be.
// Empty, with its uncertainty, when no judge was decided (an old store's, a basic group's).
std::string decided_fields(const std::vector<const ResultLine*>& judges) {
  static constexpr const char* WORST_FIRST[] = {"fail", "indeterminate", "pass"};
  const ResultLine* decided = nullptr;
  for (const char* decision : WORST_FIRST) {
    for (const ResultLine* line : judges) {
      if (decided == nullptr && line->decision == decision) decided = line;
    }
  }
  for (const ResultLine* line : judges) {
    if (decided == nullptr && !line->decision.empty()) decided = line;  // a decision not known here
  }
  if (decided == nullptr) return ",";
  return shortest_number(decided->uncertainty) + "," + field(decided->decision);
}

}  // namespace

std::string format_csv(const RunRecord& run) {
  // The limit set, the uncertainty and the decision come after the columns of old.
  std::string text = "run,group,sweep,point,column,value,unit,low,high,limit_set,limit_set_sha256,uncertainty,decision\n";
  for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
    const RecordedSweep& sweep = run.sweeps[s];
    std::vector<std::string> columns;  // each column's fields after the value
    for (std::size_t c = 0; c < sweep.columns.size(); ++c) {
      std::vector<const ResultLine*> judges = judges_of(run, static_cast<int>(s), sweep.columns[c]);
      std::string judged = ",,,,,";
      if (!judges.empty()) {
        judged = shortest_number(judges[0]->low) + "," + shortest_number(judges[0]->high) + "," +
                 field(run.limit_set) + "," + field(run.limit_set_sha256) + "," + decided_fields(judges);
      }
      columns.push_back(field(c < sweep.units.size() ? sweep.units[c] : "") + "," + judged);
    }
    std::string prefix = field(run.id) + "," + field(sweep.group) + "," + field(sweep.name) + ",";
    for (std::size_t row = 0; row < sweep.rows(); ++row) {
      for (std::size_t c = 0; c < sweep.columns.size(); ++c) {
        text += prefix + std::to_string(row) + "," + field(sweep.columns[c]) + "," + shortest_number(sweep.at(row, c)) +
                "," + columns[c] + "\n";
      }
    }
  }
  return text;
}
