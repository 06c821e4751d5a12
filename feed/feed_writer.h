// The feed's writer: a bounded queue of finished lines, taken off the run's thread and
// written in order by a thread of its own, so that a reader that is slow, or does not
// read at all, never stalls the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// At most this many lines wait; past it a line is dropped unless it must stay.
inline constexpr std::size_t FEED_QUEUE_LINES = 4096;

// Starts writing to `fd`, `name` being what the messages call it.
void feed_writer_start(int fd, const char* name);
bool feed_writer_running();
// Hands one event's JSON (from after its time field to before its closing brace) for
// the writer to finish with its number and time; false when it was dropped.
bool feed_writer_hand(std::int64_t micros, std::string_view body, bool keep);
// The lines dropped so far.
std::uint64_t feed_writer_dropped();
// Writes what waits, for at most `seconds`, then ends the writer; what is left then is
// dropped, with one line on standard error.
void feed_writer_finish(double seconds);
