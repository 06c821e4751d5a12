// The simulated GPIB bus on POSIX: serves libbenchsim-gpib's connections on a Unix
// socket, one connection per device descriptor; the bus's rules are GpibBus's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/adapters/gpib_bus.h"
#include "sim/core/meter.h"

namespace sim {

// What answers a connection's requests: the simulated bus, or another player of the
// meter (a replay).
struct GpibService {
  std::function<void(const GpibBus::Receive&, const GpibBus::Send&)> serve;
  std::function<void()> stop;
};

class GpibServer {
 public:
  GpibServer(Meter& meter, bool pace);
  explicit GpibServer(GpibService service);
  ~GpibServer();
  GpibServer(const GpibServer&) = delete;
  GpibServer& operator=(const GpibServer&) = delete;

  // Listens at `path`; false when the socket cannot be made.
  bool start(const std::string& path);
  void stop();
  const std::string& path() const { return path_; }

 private:
  void accept_loop();
  void serve(int fd);

  std::unique_ptr<GpibBus> bus_;  // when the simulated bus answers
  GpibService service_;
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};

  std::mutex mutex_;  // guards everything below
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

}  // namespace sim
