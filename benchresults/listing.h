// The rows `list` and `trend` print under their headings, one a run or a point, in fixed
// columns. They are built without printf, which cost a third of a long listing's time:
// the same text, character for character, as the printf format noted above each.
#pragma once

#include <string>

#include "results/store/results_store.h"

// "%-24s %-36s %-11s %3d %-12s %4d %-16s %-10s %d (%d failed)\n" of the run's fields
// (texts made visible).
std::string list_row(const RunSummary& summary);
// "%-24s %-36s %-12s %3d %+24.17g %+13.6e %+13.6e %c %s\n" of the point's fields.
std::string trend_row(const TrendPoint& point);
