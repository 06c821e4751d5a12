// The simulated GPIB bus's rules, apart from how clients reach it: one session per
// device descriptor, the meter at its primary address, and the waiting a bus does (reads
// wait for the meter's message up to the descriptor's time-out; with pacing a reading is
// only sent once its integration time and trigger delay have passed). The socket and
// named-pipe servers carry its requests and replies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sim/core/meter.h"
#include "sim/gpib/gpib_protocol.h"

namespace sim {

class GpibBus {
 public:
  GpibBus(Meter& meter, bool pace);

  // Serves one client connection until it ends, a request is malformed or stop() is
  // called. `receive` and `send` move exactly that many bytes or fail.
  using Receive = std::function<bool(void*, std::size_t)>;
  using Send = std::function<bool(const void*, std::size_t)>;
  void serve(const Receive& receive, const Send& send);

  // Ends every waiting read; no read waits afterwards.
  void stop();

 private:
  struct Session {
    bool open = false;
    int pad = 0;
    int tmo = 0;
    bool eot = true;
  };
  simgpib::Reply handle(Session& session, const simgpib::Request& request, const std::string& payload,
                        std::string& data);
  simgpib::Reply read(const Session& session, std::size_t count, std::string& data);
  bool meter_listens(const Session& session) const;
  void note_output();  // when the meter made a new message, when it will be ready
  std::int32_t status(std::int32_t bits, const Session& session) const;

  Meter& meter_;
  bool pace_;
  std::mutex mutex_;  // guards the meter and everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t seen_serial_ = 0;
  std::chrono::steady_clock::time_point ready_at_{};
};

}  // namespace sim
