#include "results/store/line_notify.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "line/line_announcer.h"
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

// One notification and its answer, within the bound.
Sent notify_once(const LibpqFunctions& pq, const std::string& payload, std::string* error) {
  PGconn* connection = notifier.connection;
  const char* values[] = {LINE_CHANNEL, payload.c_str()};
  if (pq.PQsendQueryParams(connection, NOTIFY, 2, nullptr, values, nullptr, nullptr, 0) != 1) {
    *error = pg_one_line(pq.PQerrorMessage(connection));
    return pq.PQstatus(connection) == CONNECTION_OK ? Sent::refused : Sent::broken;
  }
  PgClock::time_point deadline = pg_deadline(notifier.timeout_s);
  int flushed = 0;
  while ((flushed = pq.PQflush(connection)) == 1 || pq.PQisBusy(connection) == 1) {
    PgWait wait = pg_wait_socket(pq.PQsocket(connection), flushed == 1 ? POLLIN | POLLOUT : POLLIN, deadline,
                                 PG_WAIT_THROUGH_STOPS);
    if (wait != PgWait::ready) {
      *error = pg_given_up(wait, notifier.timeout_s);
      return Sent::timed_out;
    }
    if (pq.PQconsumeInput(connection) == 0) break;
  }
  Sent sent = Sent::ok;
  for (PGresult* result = pq.PQgetResult(connection); result != nullptr; result = pq.PQgetResult(connection)) {
    if (pq.PQresultStatus(result) != PGRES_TUPLES_OK && sent == Sent::ok) {
      *error = pg_one_line(pq.PQresultErrorMessage(result));
      sent = Sent::refused;
    }
    pq.PQclear(result);
  }
  if (pq.PQstatus(connection) != CONNECTION_OK) {
    *error = pg_one_line(pq.PQerrorMessage(connection));
    if (error->empty()) *error = "the connection to the server broke";
    return Sent::broken;
  }
  return sent;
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
