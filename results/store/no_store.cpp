// Builds without a results store (the Windows target) record nothing.
#include "results/store/recording.h"

void attach_results_store() {}
void results_store_drain() {}
void results_store_finish() {}
