#include "diag/diagnostics.h"

// Placeholder until the diagnostics program lands.
void run_diagnostics() {}
