// The export formats are one table: a format is one row, and the command line's choices
// and help come from the rows.
#include <gtest/gtest.h>

#include <string>

#include "benchresults/export_formats.h"

namespace {

std::string line_names(const RunRecord& run) {
  std::string text;
  for (const ResultLine& line : run.lines) text += line.name + "\n";
  return text;
}

TEST(ExportFormats, BuiltInRowsGiveTheNamesJsonFirst) {
  ASSERT_EQ(export_formats().size(), 3u);
  EXPECT_STREQ(export_formats().front().name, "json");
  EXPECT_EQ(export_format_names(), "json, junit or csv");
  EXPECT_EQ(find_export_format("nope"), nullptr);
}

TEST(ExportFormats, AFormatAddedAsOneRowIsFoundAndNamed) {
  const ExportFormat added[] = {{.name = "names", .format = line_names}};
  use_extra_export_formats(added);
  EXPECT_EQ(export_format_names(), "json, junit, csv or names");
  const ExportFormat* format = find_export_format("names");
  ASSERT_NE(format, nullptr);
  RunRecord run;
  run.lines.resize(2);
  run.lines[0].name = "Offset DAC POS Gain";
  run.lines[1].name = "Offset DAC POS Offset";
  EXPECT_EQ(format->format(run), "Offset DAC POS Gain\nOffset DAC POS Offset\n");
  EXPECT_NE(find_export_format("junit"), nullptr);  // the built-in rows stay
  use_extra_export_formats({});
  EXPECT_EQ(find_export_format("names"), nullptr);
}

}  // namespace
