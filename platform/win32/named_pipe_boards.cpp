// Virtual boards on Windows: named pipes served by the simulator. VIRTUAL_BOARDS_VARIABLE
// lists their device paths (\\.\pipe\...), separated by ';'; a board is there when both
// of its pipes are. The pipes are message pipes: one message per USB transfer.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board_path_list.h"
#include "platform/settings.h"
#include "platform/win32/board_backends.h"
#include "platform/win32/file_pipes.h"

namespace {

// A named pipe is there when it exists, whether or not an instance is free right now.
bool pipe_present(const std::string& name) {
  return WaitNamedPipeA(name.c_str(), 1) != 0 || GetLastError() == ERROR_SEM_TIMEOUT;
}

bool list_boards(std::vector<std::string>& paths) {
  const char* list = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  if (list == nullptr) return false;
  std::string text = list;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    if (!path.empty() && pipe_present(path + "\\PIPE_0x00") && pipe_present(path + "\\PIPE_0x01")) {
      paths.push_back(path);
    }
    start = end + 1;
  }
  return true;
}

// Named pipes stand for the driver's device interfaces: the caller's GUID check decides
// whether the class is the right one.
PlatDeviceSet* open_set(const PlatGuid&) { return path_list_open(list_boards); }

// \\server\pipe\name, the server "." for this machine; "pipe" in any case.
bool owns_pipe_name(const char* name) {
  if (name[0] != '\\' || name[1] != '\\') return false;
  const char* server_end = std::strchr(name + 2, '\\');
  if (server_end == nullptr || server_end == name + 2) return false;
  const char* word = server_end + 1;
  for (const char* letter = "pipe"; *letter != '\0'; ++letter, ++word) {
    if (std::tolower(static_cast<unsigned char>(*word)) != *letter) return false;
  }
  return *word == '\\';
}

BoardPipe* open_named_pipe(const char* name, bool overlapped) {
  FilePipe* pipe = file_pipe_open(name, overlapped);
  if (pipe == nullptr) return nullptr;
  // Read message by message, one message per transfer.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe->file, &mode, nullptr, nullptr);
  return pipe;
}

}  // namespace

const BoardBackend named_pipe_board_backend = {
    .name = "named_pipes",
    .source = BoardSource::virtual_boards,
    .owns = owns_pipe_name,
    .set_open = open_set,
    .set_close = path_list_close,
    .set_enum = path_list_enum,
    .set_path_size = path_list_path_size,
    .set_path = path_list_path,
    .pipe_open = open_named_pipe,
    .pipe_close = file_pipe_close,
    .pipe_write = file_pipe_write,
    .pipe_read = file_pipe_read,
    .pipe_cancel = file_pipe_cancel,
};
