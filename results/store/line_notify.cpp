#include "results/store/line_notify.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "line/line_announcer.h"
#include "platform/settings.h"
#include "results/store/libpq_library.h"
#include "results/store/pg_connection.h"
#include "results/store/results_store.h"

namespace {

// The channel is a parameter as the payload is: nothing of either is ever SQL.
constexpr const char* NOTIFY = "SELECT pg_notify($1, $2)";

struct Notifier {
  std::string url;
  double timeout_s = 0;
  PGconn* connection = nullptr;
};

// The announcer thread's alone.
Notifier notifier;

enum class Sent { ok, refused, broken, timed_out };

void close_connection(const LibpqFunctions& pq) {
  if (notifier.connection != nullptr) pq.PQfinish(notifier.connection);
  notifier.connection = nullptr;
}

Sent broken(const LibpqFunctions& pq, std::string* error) {
  *error = pg_one_line(pq.PQerrorMessage(notifier.connection));
  if (error->empty()) *error = "the connection to the server broke";
  return Sent::broken;
}

// One notification and its answer, within the bound.
Sent notify_once(const LibpqFunctions& pq, const std::string& payload, std::string* error) {
  PGconn* connection = notifier.connection;
  const char* values[] = {LINE_CHANNEL, payload.c_str()};
  if (pq.PQsendQueryParams(connection, NOTIFY, 2, nullptr, values, nullptr, nullptr, 0) != 1) {
    *error = pg_one_line(pq.PQerrorMessage(connection));
    return pq.PQstatus(connection) == CONNECTION_OK ? Sent::refused : Sent::broken;
  }
  PgClock::time_point deadline = pg_deadline(notifier.timeout_s);
  // Sends what libpq holds, then takes every result, each waited for within the bound.
  auto wait = [&](short events, std::string* why) {
    PgWait waited = pg_wait_socket(pq.PQsocket(connection), events, deadline, PG_WAIT_THROUGH_STOPS);
    if (waited != PgWait::ready) *why = pg_given_up(waited, notifier.timeout_s);
    return waited == PgWait::ready;
  };
  int flushed = 0;
  while ((flushed = pq.PQflush(connection)) == 1) {
    if (!wait(POLLIN | POLLOUT, error)) return Sent::timed_out;
    if (pq.PQconsumeInput(connection) == 0) return broken(pq, error);
  }
  if (flushed < 0) return broken(pq, error);
  Sent sent = Sent::ok;
  for (;;) {
    while (pq.PQisBusy(connection) == 1) {
      if (!wait(POLLIN, error)) return Sent::timed_out;
      if (pq.PQconsumeInput(connection) == 0) return broken(pq, error);
    }
    PGresult* result = pq.PQgetResult(connection);
    if (result == nullptr) break;
    if (pq.PQresultStatus(result) != PGRES_TUPLES_OK && sent == Sent::ok) {
      *error = pg_one_line(pq.PQresultErrorMessage(result));
      sent = Sent::refused;
    }
    pq.PQclear(result);
  }
  return pq.PQstatus(connection) == CONNECTION_OK ? sent : broken(pq, error);
}

// A connection the server closed since the last announcement (a restart) is made anew,
// once; a wait given up closes it, and the next announcement tries a new one.
bool send(const std::string& payload, std::string* error) {
  const LibpqFunctions* pq = libpq_functions(error);
  if (pq == nullptr) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = notifier.connection == nullptr;
    if (fresh) {
      notifier.connection = pg_connect(notifier.url, notifier.timeout_s, PG_WAIT_THROUGH_STOPS, error);
      if (notifier.connection == nullptr) return false;
    }
    Sent sent = notify_once(*pq, payload, error);
    if (sent == Sent::ok) return true;
    if (sent == Sent::refused) return false;  // the connection goes on
    close_connection(*pq);
    if (sent != Sent::broken || fresh) return false;
  }
  return false;
}

void close() {
  std::string unused;
  const LibpqFunctions* pq = libpq_functions(&unused);
  if (pq != nullptr) close_connection(*pq);
}

const LineSender SENDER = {send, close};

}  // namespace

void attach_line_announcer() {
  const char* line = std::getenv(LINE_VARIABLE);
  if (line == nullptr || std::strcmp(line, "on") != 0) return;
  StoreLocation location = results_location();
  if (location.kind != StoreKind::postgres) return;
  notifier.url = location.where;
  notifier.timeout_s = pg_timeout_seconds();
  line_announcer_start(&SENDER);
}
