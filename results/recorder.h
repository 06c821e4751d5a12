// The recorder: a listener of the run events that builds each run's record (who, where,
// with what, every judged line and every sweep, at full precision) and hands it, once
// finished, to the sink the program attached (the results store).
#pragma once

#include "events/run_events.h"

struct RunRecord;

// Takes a finished run (its own from then on) and says where it went.
using RunSink = RecordPlace (*)(RunRecord&& run);
// Listens to the run events from then on; nullptr stops listening.
void results_attach_sink(RunSink sink);
