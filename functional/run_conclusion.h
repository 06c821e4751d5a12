// The end of a run of the diagnostics' commands, told once its lines are all judged.
#pragma once

// The meter the active run measured with is told; without one nothing was measured,
// whatever the lines say, and the run is incomplete.
void tell_run_meter();
// The active run ends before its verdict line is printed: its meter told, its record
// handed to the listeners, which keep it (the results store commits it) before this
// returns. A verdict on the console is then never one of a run that could still be
// lost. Nothing happens without an active run.
void conclude_run();
