// The stop signals: SIGINT and SIGTERM (Windows: Ctrl-C and Ctrl-Break). While anything
// holds them (a run under way, a finished run's record not yet in its store) they are
// only noted, so that the run can end itself where its record is whole; a second one
// that comes a while after the first acts at once, so an operator can always get out.
// With no hold left they act as before, and one noted meanwhile is delivered then.
#pragma once

void plat_stop_signals_hold();
void plat_stop_signals_release();
// The number of the stop signal noted (SIGINT 2, SIGTERM 15; Windows: Ctrl-C 2,
// Ctrl-Break 15), 0 for none.
int plat_stop_signal();
