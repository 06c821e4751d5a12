// The bounded exchanges with a PostgreSQL server that the store and the line's announcer
// share: libpq runs non-blocking, and its socket is waited on here with a deadline, so
// that a server (or a proxy before it) that takes the connection and then never answers
// holds nothing for longer than BENCHSOURCE_RESULTS_TIMEOUT.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <string>

using PgClock = std::chrono::steady_clock;

// The setting's bound, or the default (10 s) when it is not a positive number of seconds.
double pg_timeout_seconds();
PgClock::time_point pg_deadline(double seconds);
std::string pg_seconds_text(double seconds);
// libpq's messages run over several lines; one line of them.
std::string pg_one_line(const char* message);

enum class PgWait { ready, timed_out, stopped };

// A `signal_before` that lets no stop signal end a wait (a thread that outlives the run).
inline constexpr int PG_WAIT_THROUGH_STOPS = -1;

// Why a wait that did not end ready gave up, in the words of the line that says so.
std::string pg_given_up(PgWait wait, double timeout_s);

// Waits until `socket` is ready for `events`, the deadline passes or a stop signal that
// was not there before (`signal_before` 0) comes; one already noted lets the wait go on.
PgWait pg_wait_socket(int socket, short events, PgClock::time_point deadline, int signal_before);

// Connects without blocking, within the bound, and leaves the connection non-blocking;
// nullptr with the reason when it cannot. libpq_functions() has been loaded.
PGconn* pg_connect(const std::string& url, double timeout_s, int signal_before, std::string* error);
