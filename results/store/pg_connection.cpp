/*
 * Bounds the waits on a PostgreSQL connection by a deadline and, when asked, by a stop signal.
 * pg_connect sets one deadline for the whole handshake, then alternates pg_wait_socket with
 * libpq's own steps until libpq reports success or failure. Small helpers read the timeout setting
 * and word the failures in one line.
 */
#include "results/store/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "results/store/libpq_library.h"

namespace {

constexpr double DEFAULT_TIMEOUT_S = 10.0;
// Waits go in short slices, so that a stop signal held meanwhile gives up the wait at once.
constexpr int SLICE_MS = 50;

const LibpqFunctions& pq() {
  std::string unused;
  return *libpq_functions(&unused);
}

}  // namespace

double pg_timeout_seconds() {
  const char* value = std::getenv(RESULTS_TIMEOUT_VARIABLE);
  if (value == nullptr) return DEFAULT_TIMEOUT_S;
  char* end = nullptr;
  double seconds = std::strtod(value, &end);
  // The whole text must be a number: `5s` leaves the `s` unread and gives the default. NaN fails
  // the comparisons, and the upper limit keeps infinity out of pg_deadline's conversion.
  return end != value && *end == '\0' && seconds > 0 && seconds <= 86400 ? seconds : DEFAULT_TIMEOUT_S;
}

PgClock::time_point pg_deadline(double seconds) {
  return PgClock::now() + std::chrono::duration_cast<PgClock::duration>(std::chrono::duration<double>(seconds));
}

std::string pg_seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string pg_one_line(const char* message) {
  std::string line;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t') {
      // Neighbouring line breaks and tabs become one space, with none at the start: `a\n\tb` gives
      // `a b`.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string pg_given_up(PgWait wait, double timeout_s) {
  return wait == PgWait::stopped ? "stopped while waiting for the server"
                                 : "no answer from the server in " + pg_seconds_text(timeout_s) + " s";
}

PgWait pg_wait_socket(int socket, short events, PgClock::time_point deadline, int signal_before) {
  for (;;) {
    if (signal_before == 0 && plat_stop_signal() != 0) return PgWait::stopped;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PgClock::now()).count();
    if (left <= 0) return PgWait::timed_out;
    pollfd polled{socket, events, 0};
    // With 120 ms left the waits are at most 50, 50 and 20 ms, the stop signal looked at before
    // each.
    int ready = poll(&polled, 1, static_cast<int>(std::min<long long>(left, SLICE_MS)));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return PgWait::ready;  // an error is libpq's to see
  }
}

PGconn* pg_connect(const std::string& url, double timeout_s, int signal_before, std::string* error) {
  // The URL comes last, so that its own settings win.
  const char* keys[] = {"application_name", "dbname", nullptr};
  const char* values[] = {"benchsource", url.c_str(), nullptr};
  PGconn* connection = pq().PQconnectStartParams(keys, values, 1);
  PgClock::time_point deadline = pg_deadline(timeout_s);
  // libpq wants the first wait, before any PQconnectPoll, to be for writing.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (connection != nullptr && pq().PQstatus(connection) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    // The socket is asked for each time, since libpq may change it between steps.
    PgWait wait = pg_wait_socket(pq().PQsocket(connection), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                                 deadline, signal_before);
    if (wait != PgWait::ready) {
      *error = pg_given_up(wait, timeout_s);
      pq().PQfinish(connection);
      return nullptr;
    }
    polling = pq().PQconnectPoll(connection);
  }
  if (connection == nullptr || pq().PQstatus(connection) != CONNECTION_OK || pq().PQsetnonblocking(connection, 1) != 0) {
    *error = connection != nullptr ? pg_one_line(pq().PQerrorMessage(connection)) : "out of memory";
    // The message is copied first, as this frees it with the connection; a null connection is let
    // pass.
    pq().PQfinish(connection);
    return nullptr;
  }
  return connection;
}
