// Standard error as a terminal, for the progress line that long runs draw there.
#pragma once

// True when standard error is a terminal that takes a line redrawn in place: a terminal
// (the Windows console), NO_COLOR unset or empty and TERM not "dumb", as for the console.
// Decided once per process.
bool plat_stderr_is_terminal();
// The width of standard error's terminal in columns; 80 when it does not say.
int plat_stderr_columns();
