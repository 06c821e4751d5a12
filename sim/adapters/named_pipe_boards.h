// Serves boards as Windows named pipes: a board's device path is
// \\.\pipe\<serving folder's name>\boardNN, its pipes that path + "\PIPE_0x00" (IN) and
// "\PIPE_0x01" (OUT). The pipes are message pipes: one message per USB transfer, so
// transfer boundaries and zero-length transfers are kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/core/board.h"

namespace sim {

class NamedPipeBoard;

class NamedPipeBoards {
 public:
  NamedPipeBoards();
  ~NamedPipeBoards();
  // Creates the board's two pipes under a name derived from `dir`; false when they
  // cannot be made.
  bool add(Board& board, const std::string& dir);
  // True once every host connection that sent OUT transfers has been closed and read to its end.
  bool readers_done() const;
  void stop();
  // The boards' device paths, ';'-separated, in board order.
  std::string device_paths() const;

 private:
  std::vector<std::unique_ptr<NamedPipeBoard>> boards_;
  std::vector<std::string> paths_;
};

// Device path of board `index` when served from `dir`.
std::string named_pipe_device_path(const std::string& dir, int index);

}  // namespace sim
