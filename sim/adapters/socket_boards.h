// Serves boards as virtual-board folders: DIR/boardNN/PIPE_0x00 and PIPE_0x01, Unix
// stream sockets carrying length-prefixed frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/core/board.h"

namespace sim {

class SocketBoard;

class SocketBoards {
 public:
  SocketBoards();
  ~SocketBoards();
  // Creates the board's folder and sockets under `dir`; false when they cannot be made.
  bool add(Board& board, const std::string& dir);
  // True once every host connection that sent OUT transfers has been closed and read to its end.
  bool readers_done() const;
  void stop();

 private:
  std::vector<std::unique_ptr<SocketBoard>> boards_;
};

// Folder name of board `index`: names sort in board order.
std::string board_folder_name(int index);

}  // namespace sim
