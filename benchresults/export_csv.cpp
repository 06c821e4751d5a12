#include <vector>

#include "base/visible_text.h"
#include "benchresults/exports.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The result line of the sweep that judges a column: its linearity lines judge the
// residuals and the linearity, its accuracy lines the accuracy.
const ResultLine* judge_of(const RunRecord& run, int sweep, const std::string& column) {
  const char* tail = column == "ACCURACY" ? " Accuracy" : column == "RESIDUAL" || column == "LINEARITY" ? " Linearity" : nullptr;
  if (tail == nullptr) return nullptr;
  for (const ResultLine& line : run.lines) {
    if (line.sweep == sweep && ends_with(line.name, tail)) return &line;
  }
  return nullptr;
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

}  // namespace

std::string format_csv(const RunRecord& run) {
  std::string text = "run,group,sweep,point,column,value,unit,low,high\n";
  for (std::size_t s = 0; s < run.sweeps.size(); ++s) {
    const RecordedSweep& sweep = run.sweeps[s];
    std::vector<std::string> columns;  // each column's fields after the value
    for (std::size_t c = 0; c < sweep.columns.size(); ++c) {
      const ResultLine* judge = judge_of(run, static_cast<int>(s), sweep.columns[c]);
      std::string limits = ",";
      if (judge != nullptr) limits = shortest_number(judge->low) + "," + shortest_number(judge->high);
      columns.push_back(field(c < sweep.units.size() ? sweep.units[c] : "") + "," + limits);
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
