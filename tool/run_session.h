// What a program that runs tests sets up around them: the results store, the progress
// line and the event feed as the run events' listeners, and the stop that ends a run at
// its next reading when SIGINT or SIGTERM comes, losing nothing.
#pragma once

// `program` names the process in the feed's session event.
void run_session_start(const char* program);
// Every finished run in its store and the feed closed: before main returns.
void run_session_finish();
