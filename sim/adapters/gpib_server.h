// The simulated GPIB bus: serves libbenchsim-gpib's connections on a Unix socket and
// puts the meter on it at its primary address. It does the waiting a bus does: reads
// wait for the meter's message up to the descriptor's time-out, and with pacing a
// reading is only sent once its integration time and trigger delay have passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/meter.h"
#include "sim/gpib/gpib_protocol.h"

namespace sim {

class GpibServer {
 public:
  GpibServer(Meter& meter, bool pace);
  ~GpibServer();
  GpibServer(const GpibServer&) = delete;
  GpibServer& operator=(const GpibServer&) = delete;

  // Listens at `path`; false when the socket cannot be made.
  bool start(const std::string& path);
  void stop();
  const std::string& path() const { return path_; }

 private:
  struct Session;
  void accept_loop();
  void serve(int fd);
  simgpib::Reply handle(Session& session, const simgpib::Request& request, const std::string& payload,
                        std::string& data);
  simgpib::Reply read(const Session& session, std::size_t count, std::string& data);
  bool meter_listens(const Session& session) const;
  void note_output();  // when the meter made a new message, when it will be ready
  std::int32_t status(std::int32_t bits, const Session& session) const;

  Meter& meter_;
  bool pace_;
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};

  std::mutex mutex_;  // guards the meter and everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t seen_serial_ = 0;
  std::chrono::steady_clock::time_point ready_at_{};
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

}  // namespace sim
