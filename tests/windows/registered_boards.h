// Makes SetupAPI list the simulator's named-pipe boards as devices of the driver's
// interface class, so that the host reaches them as it reaches installed boards: one
// root-enumerated device per board with a linked (present) interface, whose device path
// plus "\PIPE_0x00" (or "\PIPE_0x01") is an object-namespace link to the board's pipe.
// Everything made is removed again by the destructor.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace wincheck {

class RegisteredBoards {
 public:
  // One device per board in `pipe_paths`: the simulator's device paths
  // (\\.\pipe\FOLDER\boardNN), ';'-separated, in board order.
  explicit RegisteredBoards(const std::string& pipe_paths);
  ~RegisteredBoards();
  RegisteredBoards(const RegisteredBoards&) = delete;
  RegisteredBoards& operator=(const RegisteredBoards&) = delete;

  // Every board was registered and linked.
  bool ok() const { return ok_; }
  // The interfaces' device paths as SetupAPI gives them, in board order.
  const std::vector<std::string>& device_paths() const { return device_paths_; }

 private:
  bool add(const std::string& pipe_path);

  HDEVINFO devices_ = INVALID_HANDLE_VALUE;
  std::vector<SP_DEVINFO_DATA> members_;
  std::vector<std::string> device_paths_;
  std::vector<HANDLE> links_;  // the object-namespace folders and links
  bool ok_ = true;
};

}  // namespace wincheck
