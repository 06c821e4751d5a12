// Finished runs written on a thread of their own, so that the end of a run does not wait
// for the store: the operator's next command starts while the record is made durable.
// Runs are written one at a time in the order handed.
//
// A program stops the writer before it returns from main: libraries the writes use (the
// TLS library of a server connection) free their state in exit handlers of their own,
// and a thread still alive then would leave them a state they cannot free. An exit
// handler stops it too, should exit() come first.
#pragma once

struct RunRecord;

using RunWrite = void (*)(const RunRecord& run);

// Hands a finished run to `write`, which runs on the writer thread (started when needed).
void run_writer_hand(RunWrite write, RunRecord&& run);
// Returns once every run handed so far is written.
void run_writer_drain();
// Writes every run handed so far and ends the thread; a later run starts it again.
void run_writer_stop();
