// The formats a run is exported in: one row each. A new format is a function and a row
// in export_formats.cpp; the command line's choices and help come from the rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "results/run_record.h"

struct ExportFormat {
  const char* name;  // as given to --format
  std::string (*format)(const RunRecord& run);
};

// The built-in formats (the first is the default), then any added ones.
std::span<const ExportFormat> export_formats();
// The format of that name, or nullptr.
const ExportFormat* find_export_format(std::string_view name);
// "json, junit or csv": the names for the help text.
std::string export_format_names();
// Formats beyond the built-in ones (a test's): tried after them. The span must outlive its use.
void use_extra_export_formats(std::span<const ExportFormat> formats);
