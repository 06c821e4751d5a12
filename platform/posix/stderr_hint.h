// A line of advice on standard error when a setting or the system stands in the way:
// what went wrong and what to do. Standard output keeps the program's own text; each
// hint is given once per process, however often its failure repeats.
#pragma once

#include <atomic>

// "benchsource: " and the formatted text as one line, unless `given` was set before.
void print_hint_once(std::atomic_flag& given, const char* format, ...) __attribute__((format(printf, 2, 3)));
