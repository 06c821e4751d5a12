// Collecting standard output into one write: a screen that is refreshed many times a
// second must not cost one system call per line, or the console throttles what it
// measures. Between begin and end, standard output is fully buffered with room for a
// whole screen and goes out at each flush (to a regular file, at most every tenth of a
// second: the same bytes in fewer writes); end puts back the stream's usual buffering.
//
// The mode changes with setvbuf after a flush rather than once before the first output:
// outside a batch a terminal is line buffered (the Windows console unbuffered) so that
// the prompts of every part of the system appear, inside one it is fully buffered, and
// no flushing policy here can stand in for line buffering of prints made everywhere.
// The C standard leaves setvbuf after output undefined; glibc and the Microsoft runtime
// flush the stream and take the new buffer.
#pragma once

void plat_stdout_batch_begin();
void plat_stdout_batch_flush();
void plat_stdout_batch_end();
