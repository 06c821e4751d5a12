// The stop signals of a run: SIGINT and SIGTERM (Windows: Ctrl-C and Ctrl-Break). While
// armed they are only noted, so that the run can end itself at a point where its
// record is whole; disarmed, they act as the system's defaults.
#pragma once

void plat_stop_signals_arm();
void plat_stop_signals_disarm();
// The number of the stop signal noted since arming (SIGINT 2, SIGTERM 15; Windows:
// Ctrl-C 2, Ctrl-Break 15), 0 for none.
int plat_stop_signal();
