// Builds without a results store (the Windows target) record nothing, and announce nothing.
#include "results/store/line_notify.h"
#include "results/store/recording.h"

void attach_results_store() {}
void results_store_drain() {}
void results_store_finish() {}
void attach_line_announcer() {}
