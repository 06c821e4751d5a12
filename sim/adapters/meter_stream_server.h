// The simulated meter over byte streams, as a LAN or USB meter is reached: a TCP
// listener on the loopback interface (an LXI raw socket) or a pseudo-terminal standing
// in for a USBTMC device. Commands end with a line feed; each reply goes out whole and
// ends with a line feed (the stream's end-of-message mark, as EOI on the bus), once its
// integration time and trigger delay have passed when paced. POSIX only.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/meter.h"

namespace sim {

class MeterStreamServer {
 public:
  MeterStreamServer(Meter& meter, bool pace);
  ~MeterStreamServer();
  MeterStreamServer(const MeterStreamServer&) = delete;
  MeterStreamServer& operator=(const MeterStreamServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port). An absent meter holds the port but
  // refuses every connection.
  bool start_tcp(int port);
  // Makes a pseudo-terminal, reached through the symbolic link `link`. An absent meter
  // makes none: the link names no device.
  bool start_pty(const std::string& link);
  void stop();
  // What a client sets BENCHSOURCE_METER to.
  const std::string& url() const { return url_; }

 private:
  bool start_threads();
  void accept_loop();
  void serve(int fd, bool socket);
  bool answer(int fd, bool socket);
  bool pause_for(double seconds);  // false when stopped meanwhile

  Meter& meter_;
  bool pace_;
  std::string url_;
  std::string link_;
  int listener_ = -1;
  int terminal_ = -1;        // the pseudo-terminal's master side
  int terminal_slave_ = -1;  // held open, so the host may close and reopen its side
  int wake_[2] = {-1, -1};

  std::mutex meter_mutex_;  // guards the meter
  std::mutex mutex_;        // guards everything below
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
};

}  // namespace sim
