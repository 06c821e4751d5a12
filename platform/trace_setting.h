// The I/O trace as the settings ask for it: the first traced event of the process opens
// the capture that BENCHSOURCE_TRACE names.
#pragma once

#include <cstdlib>

#include "platform/settings.h"
#include "trace/trace.h"

// True while the process is traced; called only where trace_maybe_on() held.
inline bool trace_started_from_settings() {
  return trace_state == TraceState::on || trace_start(std::getenv(TRACE_VARIABLE));
}
