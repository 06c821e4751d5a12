/*
 * Keeps one table pairing each export name with its formatting function; lookup, listing and help
 * text all read it, built-in rows first.
 */
#include "benchresults/export_formats.h"

#include <vector>

#include "benchresults/exports.h"

namespace {

const ExportFormat BUILT_IN_FORMATS[] = {
    {.name = "json", .format = format_json},
    {.name = "junit", .format = format_junit},
    {.name = "csv", .format = format_csv},
};

std::vector<ExportFormat>& all_formats() {
  static std::vector<ExportFormat> formats(std::begin(BUILT_IN_FORMATS), std::end(BUILT_IN_FORMATS));
  return formats;
}

}  // namespace

std::span<const ExportFormat> export_formats() { return all_formats(); }

const ExportFormat* find_export_format(std::string_view name) {
  // The first match wins: an added row named "csv" stays hidden behind the built-in one.
  for (const ExportFormat& format : all_formats()) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

std::string export_format_names() {
  std::string names;
  std::span<const ExportFormat> formats = export_formats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    names += formats[i].name;
  }
  return names;
}

void use_extra_export_formats(std::span<const ExportFormat> formats) {
  // Refilling from the built-in rows makes a second call replace earlier extras, not add to them.
  // Spans and pointers handed out before may dangle afterwards.
  std::vector<ExportFormat>& all = all_formats();
  all.assign(std::begin(BUILT_IN_FORMATS), std::end(BUILT_IN_FORMATS));
  all.insert(all.end(), formats.begin(), formats.end());
}
