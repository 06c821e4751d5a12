/*
 * Answers requests from several connections against one shared meter. serve() loops on its
 * connection's thread: it takes a request, lets handle() act on it and sends the reply with its
 * data in one piece. The Session is local to that loop, while the meter and the timing fields are
 * shared and used under mutex_. New meter output shows as a changed output serial, which a waiting
 * read() looks for and note_output() turns into a ready time.
 */
#include "sim/adapters/gpib_bus.h"

#include <algorithm>

namespace sim {

using namespace simgpib;

namespace {

// NI-488.2 time-out codes 1 to 17 in microseconds; 0 is no time-out.
constexpr std::int64_t TIMEOUT_MICROSECONDS[] = {
    0,      10,      30,      100,      300,       1000,      3000,       10000,      30000,
    100000, 300000,  1000000, 3000000,  10000000,  30000000,  100000000,  300000000,  1000000000,
};

// Waits for `done` until `deadline` (time_point::max(): without limit); false on time-out.
template <typename Predicate>
bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                std::chrono::steady_clock::time_point deadline, Predicate done) {
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    changed.wait(lock, done);
    return true;
  }
  return changed.wait_until(lock, deadline, done);
}

}  // namespace

GpibBus::GpibBus(Meter& meter, bool pace) : meter_(meter), pace_(pace) {}

void GpibBus::stop() {
  {
    // Set under the mutex so that a reader between testing stopping_ and going to sleep cannot
    // miss the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void GpibBus::serve(const Receive& receive, const Send& send) {
  Session session;
  std::string payload;
  std::string data;
  std::string answer;
  for (;;) {
    Request request{};
    // A request that is too long ends the connection without an error reply: its payload stays
    // unread, so the start of the next request could not be found.
    if (!receive(&request, sizeof request) || request.length > MAX_PAYLOAD) return;
    payload.resize(request.length);
    if (request.length > 0 && !receive(payload.data(), payload.size())) return;
    data.clear();
    Reply reply = handle(session, request, payload, data);
    reply.length = static_cast<std::uint32_t>(data.size());
    // One write: the client then wakes once for the whole answer.
    answer.assign(reinterpret_cast<const char*>(&reply), sizeof reply);
    answer += data;
    if (!send(answer.data(), answer.size())) return;
  }
}

bool GpibBus::meter_listens(const Session& session) const {
  return meter_.present() && session.pad == Meter::ADDRESS;
}

std::int32_t GpibBus::status(std::int32_t bits, const Session& session) const {
  if (meter_listens(session) && meter_.service_requested()) bits |= RQS;
  return bits;
}

// Call with mutex_ held. Only the first call for a serial sets the time, so a read that calls
// again does not postpone the message. Paced with a delay of 0.5 s, output noted at t is ready at
// t + 0.5 s.
void GpibBus::note_output() {
  if (meter_.output_serial() == seen_serial_) return;
  seen_serial_ = meter_.output_serial();
  ready_at_ = std::chrono::steady_clock::now();
  if (pace_) {
    ready_at_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(meter_.output_delay()));
  }
}

Reply GpibBus::handle(Session& session, const Request& request, const std::string& payload, std::string& data) {
  Reply reply{};
  auto fail = [&](std::int32_t bits, std::int32_t error) {
    reply.ibsta = bits;
    reply.iberr = error;
    reply.ibcntl = 0;
    return reply;
  };
  if (request.op == OP_OPEN) {
    const std::int32_t* a = request.args;
    if (a[0] != 0) return fail(ERR, ENEB);  // the bus has one board
    // The last test keeps tmo a valid index into the 18 entries of TIMEOUT_MICROSECONDS.
    if (a[1] < 0 || a[1] > 30 || !(a[2] == 0 || (a[2] >= 0x60 && a[2] <= 0x7e)) || a[3] < 0 || a[3] > 17) {
      return fail(ERR, EARG);
    }
    session = Session{true, a[1], a[3], a[4] != 0};
    reply.ibsta = CMPL;
    return reply;
  }
  if (!session.open) return fail(ERR, EDVR);

  std::unique_lock lock(mutex_);
  switch (request.op) {
    case OP_CLEAR:
      if (!meter_listens(session)) return fail(ERR | CMPL, ENOL);
      meter_.device_clear();
      reply.ibsta = status(CMPL, session);
      return reply;
    case OP_WRITE:
      if (!meter_listens(session)) return fail(ERR | CMPL, ENOL);
      meter_.write(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                   request.args[0] != 0 && session.eot);
      note_output();
      lock.unlock();
      changed_.notify_all();
      lock.lock();
      reply.ibsta = status(CMPL, session);
      reply.ibcntl = static_cast<std::int64_t>(payload.size());
      return reply;
    case OP_READ: {
      if (request.args[0] < 0) return fail(ERR, EARG);
      std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(request.args[0]), MAX_PAYLOAD);
      // read() locks mutex_ itself, and one thread must not lock a std::mutex twice.
      lock.unlock();
      return read(session, count, data);
    }
    case OP_ONLINE:
      if (request.args[0] == 0) session.open = false;
      reply.ibsta = CMPL;
      return reply;
    default:
      return fail(ERR, EARG);
  }
}

Reply GpibBus::read(const Session& session, std::size_t count, std::string& data) {
  using clock = std::chrono::steady_clock;
  Reply reply{};
  if (count == 0) {
    reply.ibsta = CMPL;
    return reply;
  }
  auto deadline = clock::time_point::max();
  // Fixed once for the whole read, so pauses between messages do not extend it: code 11 gives 1 s
  // in total, code 0 leaves it unlimited.
  if (session.tmo > 0) deadline = clock::now() + std::chrono::microseconds(TIMEOUT_MICROSECONDS[session.tmo]);
  std::unique_lock lock(mutex_);
  bool end = false;
  for (;;) {
    if (stopping_) break;
    if (meter_listens(session) && meter_.ready_to_talk()) {
      note_output();
      if (clock::now() < ready_at_) {  // still integrating
        // The message cannot be ready in time: with 300 ms left and 500 ms to go, the read sleeps
        // 300 ms and reports a time-out. talk() is not called, so this read takes nothing of the
        // message.
        if (ready_at_ >= deadline) {
          wait_until(changed_, lock, deadline, [&] { return stopping_; });
          break;
        }
        changed_.wait_until(lock, ready_at_, [&] { return stopping_; });
        // The lock was free during the wait, so another client may have cleared or replaced the
        // message: check everything again.
        continue;
      }
      data += meter_.talk(count - data.size(), &end);
      if (end || data.size() == count) {
        reply.ibsta = status(CMPL | (end ? END : 0), session);
        reply.ibcntl = static_cast<std::int64_t>(data.size());
        return reply;
      }
      continue;  // the message ended without EOI: the read waits for more
    }
    // Taken under the same lock as the check above, so output made during the wait shows as a
    // different serial. A session at another address than the meter's also waits here and ends in
    // a time-out, not ENOL.
    std::uint64_t serial = meter_.output_serial();
    if (!wait_until(changed_, lock, deadline, [&] { return stopping_ || meter_.output_serial() != serial; })) break;
  }
  // Time-out (or the bus went away): what arrived is kept, the read is aborted.
  reply.ibsta = status(ERR | TIMO | CMPL, session);
  reply.iberr = EABO;
  reply.ibcntl = static_cast<std::int64_t>(data.size());
  return reply;
}

}  // namespace sim
