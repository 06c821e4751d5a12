// What a program that runs tests sets up around them: the results store, the progress
// line and the event feed as the run events' listeners, and the stop that ends a run at
// its next reading when SIGINT or SIGTERM comes, losing nothing.
#pragma once

// `program` names the process in the feed's session event.
void run_session_start(const char* program);
// Every finished run in its store and the feed closed: before main returns.
void run_session_finish();
// What the program says last when a stop signal ended its run: called by the stop
// handler once the run has ended as aborted and the meter is off-line, just before the
// process exits with 128 + the signal. None by default.
using RunSessionLastWords = void (*)(int signal_number);
void run_session_on_stop(RunSessionLastWords last_words);
