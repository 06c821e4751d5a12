// Collecting standard output into one write: a screen that is refreshed many times a
// second must not cost one system call per line, or the console throttles what it
// measures. Between begin and end, standard output is fully buffered with room for a
// whole screen and goes out at each flush (to a regular file, at most every tenth of a
// second: the same bytes in fewer writes); end puts back the stream's usual buffering.
#pragma once

void plat_stdout_batch_begin();
void plat_stdout_batch_flush();
void plat_stdout_batch_end();
