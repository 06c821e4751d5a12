// The progress line as a listener of the run events: each group is a task, each reading
// a quiet stretch that counts, each wait a quiet stretch that ticks.
#pragma once

void progress_listen();
