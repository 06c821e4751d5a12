// The I/O trace as the settings ask for it: the first traced event of the process opens
// the capture that BENCHSOURCE_TRACE names, cut to BENCHSOURCE_TRACE_SNAPLEN.
#pragma once

#include <cstdlib>

#include "platform/settings.h"
#include "platform/trace_file.h"
#include "trace/trace.h"

// POSIX writes the capture from a thread of its own, so that transfers only copy their
// events. The Windows build writes each event at once: a thread of a DLL cannot be
// stopped safely while the DLL is unloaded.
#ifdef _WIN32
inline constexpr bool TRACE_WRITER_THREAD = false;
#else
inline constexpr bool TRACE_WRITER_THREAD = true;
#endif

// True while the process is traced; called only where trace_maybe_on() held.
inline bool trace_started_from_settings() {
  return trace_state == TraceState::on ||
         trace_start(std::getenv(TRACE_VARIABLE), plat_trace_file_calls(), TRACE_WRITER_THREAD,
                     std::getenv(TRACE_SNAPLEN_VARIABLE));
}
