// The file the I/O trace writes its capture to, as this system opens and writes it: a
// regular file, a device, or a FIFO to a live reader (opened without waiting for one;
// a reader that goes away fails the writing rather than ending the process).
#pragma once

#include "trace/trace_file.h"

const TraceFileCalls& plat_trace_file_calls();
