// The whole simulated bench: the boards, their socket adapters and the meter, served
// from one folder.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/board.h"
#include "sim/core/meter.h"
#include "sim/core/sim_log.h"
#include "sim/replay/replay_session.h"
#include "sim/sim_options.h"

// The boards and the meter's GPIB bus are reached through the platform's adapters: Unix
// sockets or named pipes.
#ifdef _WIN32
#include "sim/adapters/gpib_pipe_server.h"
#include "sim/adapters/named_pipe_boards.h"
namespace sim {
using BoardAdapter = NamedPipeBoards;
using GpibAdapter = GpibPipeServer;
}
#else
#include "sim/adapters/gpib_server.h"
#include "sim/adapters/meter_stream_server.h"
#include "sim/adapters/socket_boards.h"
namespace sim {
using BoardAdapter = SocketBoards;
using GpibAdapter = GpibServer;
}
#endif

namespace sim {

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  bool start();
  // After the client has gone: waits (up to `limit`) until the boards have read and
  // served everything the client wrote, as a device takes every transfer that completed.
  void drain(std::chrono::milliseconds limit);
  void stop();
  // The environment a client of the simulator needs.
  std::map<std::string, std::string> environment() const;
  const std::string& dir() const { return dir_; }
  Board& board(int index) { return *boards_.at(static_cast<std::size_t>(index)); }
  int board_count() const { return static_cast<int>(boards_.size()); }
  Meter& meter() { return *meter_; }
  // With --replay: the host has ended (what it left undone is a difference), and whether
  // it did otherwise than the capture.
  void replay_host_ended();
  bool replay_differed() const;

 private:
  std::string virtual_boards_value() const;
  bool start_meter();
  // Reads the capture of --replay and lays out the boards it names; false (said why)
  // when it cannot be replayed.
  bool load_replay();
  bool start_replay_meter();
  // Serves the meter over TCP or the pseudo-terminal; false (said why) when it cannot.
  bool start_meter_stream();
  SimOptions options_;
  std::string dir_;
  bool own_dir_ = false;
  SimLog log_;
  std::vector<std::unique_ptr<Board>> boards_;
  BoardAdapter sockets_;
  std::unique_ptr<replay::ReplaySession> replay_;
  std::unique_ptr<Meter> meter_;
  std::unique_ptr<Meter> gpib_nobody_;  // the GPIB bus's listener when the meter is elsewhere
  std::unique_ptr<GpibAdapter> gpib_;
#ifndef _WIN32
  std::unique_ptr<MeterStreamServer> meter_stream_;
#endif
  std::string gpib_library_;
  bool started_ = false;
};

}  // namespace sim
