// The line's announcements: each run's start, progress and end told to the line of
// stations that share a PostgreSQL server (NOTIFY on LINE_CHANNEL), for the station's
// line page. Built on the run's thread from the run events, small JSON objects go
// through a bounded queue to a thread of their own, which hands them to the sender the
// program attached: the run never waits for the server, and a server that is slow or
// gone loses announcements, never the run.
#pragma once

#include <string>

// The channel every announcement goes to.
inline constexpr const char* LINE_CHANNEL = "benchsource_line";
// Progress (group and readings) is announced at most this often; a run's start and end always.
inline constexpr double LINE_PROGRESS_SECONDS = 0.25;
// At most this many starts and ends wait for the sender; past it they are dropped.
inline constexpr std::size_t LINE_QUEUE = 64;
// The longest a process's end waits for the last announcements to go.
inline constexpr double LINE_FINISH_SECONDS = 2.0;
// The most bytes of each outside text (station, unit, operator) an announcement carries,
// so that the whole stays far below the server's 8000-byte limit of a notification.
inline constexpr std::size_t LINE_TEXT_BYTES = 120;

// Called on the announcer's thread, one call at a time.
struct LineSender {
  // Sends one announcement; false, with why in `error`, when the server did not take it.
  bool (*send)(const std::string& payload, std::string* error);
  void (*close)();
};

// Listens to the run events and announces them through `sender` from then on.
void line_announcer_start(const LineSender* sender);
// Sends what waits (for at most LINE_FINISH_SECONDS) and ends the thread. When
// announcements were lost, and no run's record already told that the server was not
// reached, one line on standard error says how many and why.
void line_announcer_finish();
