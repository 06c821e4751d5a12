// Finished runs written on a thread of their own, so that the end of a run does not wait
// for the store: the operator's next command starts while the record is made durable.
// Runs are written one at a time in the order handed. A program drains the writer before
// it returns from main; an exit handler only stops the idle thread (and, should exit()
// come first, still writes what is queued).
#pragma once

struct RunRecord;

using RunWrite = void (*)(const RunRecord& run);

// Hands a finished run to `write`, which runs on the writer thread (started on the first
// run).
void run_writer_hand(RunWrite write, RunRecord&& run);
// Returns once every run handed so far is written.
void run_writer_drain();
