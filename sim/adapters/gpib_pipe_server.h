// The simulated GPIB bus on Windows: serves the simulator's GPIB-32.DLL on a named pipe,
// one pipe connection per device descriptor; the bus's rules are GpibBus's.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/adapters/gpib_bus.h"
#include "sim/core/meter.h"

namespace sim {

class GpibPipeServer {
 public:
  GpibPipeServer(Meter& meter, bool pace);
  ~GpibPipeServer();
  GpibPipeServer(const GpibPipeServer&) = delete;
  GpibPipeServer& operator=(const GpibPipeServer&) = delete;

  // Serves the pipe `name` (\\.\pipe\...); false when it cannot be made.
  bool start(const std::string& name);
  void stop();
  const std::string& name() const { return name_; }

 private:
  // Handles are the system's HANDLEs.
  void accept_loop(void* instance);
  void serve(void* connection);

  GpibBus bus_;
  std::string name_;
  void* stop_event_;

  std::mutex mutex_;  // guards everything below
  bool stopping_ = false;
  std::vector<void*> connections_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

// The pipe name of the GPIB bus served from `dir`, beside its boards' pipes.
std::string gpib_pipe_name(const std::string& dir);

// The full path of the simulator's GPIB-32.DLL: beside the running program or in the
// folder above it; empty when it is in neither.
std::string find_gpib_dll();

}  // namespace sim
