/*
 * Carries out the GPIB calls by sending each as a request to the simulated bus and waiting for the
 * reply. A descriptor owns one link in `links`, from a successful call_ibdev() until call_ibonl()
 * with v = 0. One mutex guards the table and is held through the whole exchange, so calls run one
 * at a time, even on different descriptors. Each call leaves its outcome in status_words, which
 * exchange() has already filled in when the connection fails.
 */
#include "sim/gpib/gpib_calls.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "sim/gpib/gpib_protocol.h"

namespace simgpib {

namespace {

constexpr int MAX_DESCRIPTORS = 64;
// Descriptors run from 1 to 64, so neither 0 nor the -1 of a failed open names a slot.
constexpr int FIRST_DESCRIPTOR = 1;

std::mutex mutex;
Link* links[MAX_DESCRIPTORS];  // connection per descriptor, nullptr when free

int set_status(int status, int error, long count) {
  status_words.ibsta = status;
  status_words.iberr = error;
  status_words.ibcntl = count;
  return status;
}

// The count word carries the failure code here, not a number of bytes.
int system_failure(Failure failure) { return set_status(ERR, EDVR, failure_code(failure)); }

// Returns the slot, not just the link, so that call_ibonl() can empty it. The caller holds the
// mutex.
Link** link_of(int ud) {
  int index = ud - FIRST_DESCRIPTOR;
  if (index < 0 || index >= MAX_DESCRIPTORS || links[index] == nullptr) return nullptr;
  return &links[index];
}

// The request and a short payload in one write: the bus then wakes once for the whole
// request, not once for each part.
bool send_request(Link* link, const Request& request, const void* payload) {
  unsigned char joined[sizeof request + 256];
  // Up to 256 payload bytes are joined to the request; a longer payload goes out in a write of its
  // own, without a copy.
  if (request.length > sizeof joined - sizeof request) {
    return send_on(link, &request, sizeof request) && send_on(link, payload, request.length);
  }
  std::memcpy(joined, &request, sizeof request);
  // The payload may be null when the length is 0, and memcpy must not be given a null pointer even
  // then.
  if (request.length > 0) std::memcpy(joined + sizeof request, payload, request.length);
  return send_on(link, joined, sizeof request + request.length);
}

// One exchange. At most `capacity` reply bytes go to `data`; `received` counts them.
// False (status set) when the bus connection failed.
bool exchange(Link* link, std::uint32_t op, const std::int32_t* args, const void* payload, std::uint32_t length,
              void* data, std::size_t capacity, std::size_t* received, Reply* reply) {
  Request request{};
  request.op = op;
  for (int i = 0; i < 6 && args != nullptr; ++i) request.args[i] = args[i];
  request.length = length;
  if (!send_request(link, request, payload) || !receive_on(link, reply, sizeof *reply)) {
    system_failure(Failure::link_lost);
    return false;
  }
  // The reply's count is the bus's word: never more than fits is stored.
  std::size_t stored = std::min<std::size_t>(reply->length, capacity);
  if (stored > 0 && !receive_on(link, data, stored)) {
    system_failure(Failure::link_lost);
    return false;
  }
  char discard[256];
  // Bytes beyond the capacity must still be read, or the next exchange would take them for its
  // reply header. With a capacity of 10 and a reply of 300, 10 are stored and 290 discarded as 256
  // and 34.
  for (std::size_t rest = reply->length - stored; rest > 0;) {
    std::size_t piece = std::min(rest, sizeof discard);
    if (!receive_on(link, discard, piece)) {
      system_failure(Failure::link_lost);
      return false;
    }
    rest -= piece;
  }
  if (received != nullptr) *received = stored;
  return true;
}

void take_status(const Reply& reply) { set_status(reply.ibsta, reply.iberr, static_cast<long>(reply.ibcntl)); }

}  // namespace

int call_ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  std::lock_guard lock(mutex);
  // The lowest free slot is taken, so a released descriptor number is used again.
  int index = 0;
  while (index < MAX_DESCRIPTORS && links[index] != nullptr) ++index;
  if (index == MAX_DESCRIPTORS) {
    system_failure(Failure::no_free_descriptor);
    return -1;
  }
  Link* link = open_link();
  if (link == nullptr) {  // no simulator: as if no GPIB board were installed
    set_status(ERR, ENEB, 0);
    return -1;
  }
  const std::int32_t args[6] = {board, pad, sad, tmo, eot, eos};
  Reply reply{};
  if (!exchange(link, OP_OPEN, args, nullptr, 0, nullptr, 0, nullptr, &reply)) {
    // The link is not in the table yet, so no later call could close it.
    close_link(link);
    return -1;
  }
  take_status(reply);
  if ((reply.ibsta & ERR) != 0) {
    close_link(link);
    return -1;
  }
  // Stored only once the bus has accepted the open, so a descriptor in the table has been opened
  // on the bus.
  links[index] = link;
  return index + FIRST_DESCRIPTOR;
}

int call_ibclr(int ud) {
  std::lock_guard lock(mutex);
  Link** link = link_of(ud);
  if (link == nullptr) return system_failure(Failure::bad_descriptor);
  Reply reply{};
  if (exchange(*link, OP_CLEAR, nullptr, nullptr, 0, nullptr, 0, nullptr, &reply)) take_status(reply);
  // After a failed exchange this returns the status exchange() set.
  return status_words.ibsta;
}

int call_ibwrt(int ud, const void* buffer, long count) {
  std::lock_guard lock(mutex);
  Link** link = link_of(ud);
  if (link == nullptr) return system_failure(Failure::bad_descriptor);
  if (count < 0 || (count > 0 && buffer == nullptr)) return set_status(ERR, EARG, 0);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  long sent = 0;
  Reply reply{};
  do {  // a zero-length write still goes out once
    auto piece = static_cast<std::uint32_t>(std::min<long>(count - sent, MAX_PAYLOAD));
    // The first argument is 1 only for the piece that completes the buffer, so a write of two full
    // payloads and one byte sends 0, 0, 1.
    const std::int32_t args[6] = {sent + static_cast<long>(piece) == count ? 1 : 0, 0, 0, 0, 0, 0};
    if (!exchange(*link, OP_WRITE, args, bytes + sent, piece, nullptr, 0, nullptr, &reply)) {
      return status_words.ibsta;
    }
    // The count covers the earlier pieces in full plus what the bus reports for this one.
    if ((reply.ibsta & ERR) != 0) return set_status(reply.ibsta, reply.iberr, sent + static_cast<long>(reply.ibcntl));
    sent += static_cast<long>(piece);
  } while (sent < count);
  return set_status(reply.ibsta, reply.iberr, sent);
}

int call_ibrd(int ud, void* buffer, long count) {
  std::lock_guard lock(mutex);
  Link** link = link_of(ud);
  if (link == nullptr) return system_failure(Failure::bad_descriptor);
  if (count < 0 || (count > 0 && buffer == nullptr)) return set_status(ERR, EARG, 0);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  long stored = 0;
  Reply reply{};
  do {  // until END, a full buffer or an error
    auto piece = static_cast<std::int32_t>(std::min<long>(count - stored, MAX_PAYLOAD));
    const std::int32_t args[6] = {piece, 0, 0, 0, 0, 0};
    std::size_t received = 0;
    if (!exchange(*link, OP_READ, args, nullptr, 0, bytes + stored, static_cast<std::size_t>(piece), &received,
                  &reply)) {
      return status_words.ibsta;
    }
    stored += static_cast<long>(received);
    // An empty reply must end the loop too: with neither ERR nor END set, `stored` would never
    // grow.
    if ((reply.ibsta & (ERR | END)) != 0 || received == 0) break;
  } while (stored < count);
  // The status is that of the last piece, the count that of all pieces together.
  return set_status(reply.ibsta, reply.iberr, stored);
}

int call_ibonl(int ud, int v) {
  std::lock_guard lock(mutex);
  Link** link = link_of(ud);
  if (link == nullptr) return system_failure(Failure::bad_descriptor);
  const std::int32_t args[6] = {v, 0, 0, 0, 0, 0};
  Reply reply{};
  // Sent before the link is closed, since the request needs it. A nonzero v leaves the descriptor
  // open.
  bool answered = exchange(*link, OP_ONLINE, args, nullptr, 0, nullptr, 0, nullptr, &reply);
  if (v == 0) {  // the descriptor is released even when the bus has gone
    close_link(*link);
    *link = nullptr;
    // Closing over a lost connection counts as done, so this replaces the error exchange() has
    // set.
    if (!answered) set_status(CMPL, 0, 0);
  }
  if (answered) take_status(reply);
  return status_words.ibsta;
}

}  // namespace simgpib
