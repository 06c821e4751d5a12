#include "diag/diagnostics.h"

// Placeholders until the diagnostics program lands.
void run_diagnostics() {}
void run_source_warmup_test(int, int) {}
