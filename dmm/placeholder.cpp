// Placeholders until the voltmeter driver lands.
#include "dmm/dmm.h"

int dmm_device = 0;
int dmm_initialised = 0;
char dmm_reply[1024 + 1];
const char* const ni_error_mnemonics[21] = {};

// Returns the failure result and leaves dmm_initialised at 0, so a RecordedRun ending then is
// marked incomplete.
int dmm_init() { return 1; }
void dmm_configure(double, int, double, int) {}
double dmm_read() { return 0.0; }
void dmm_offline() {}
void dmm_report_error(int, const char*) {}
void dmm_menu_read() {}
