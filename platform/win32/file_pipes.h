// The pipe slots both Windows back ends share: a board's pipe is a file (the driver's
// pipe or a named pipe) opened with CreateFileA, and its transfers are ReadFile and
// WriteFile, overlapped with the direction's record and event or plain and blocking.
#pragma once

#include <windows.h>

#include "platform/board_backend.h"

struct FilePipe : BoardPipe {
  HANDLE file = INVALID_HANDLE_VALUE;
};

// The opened file as a pipe record; nullptr when CreateFileA fails.
FilePipe* file_pipe_open(const char* name, bool overlapped);

void file_pipe_close(BoardPipe* pipe);
PlatIoStatus file_pipe_write(BoardPipe* pipe, const void* buffer, std::uint32_t length, std::uint32_t* transferred,
                             PlatOverlapped* record, std::uint32_t timeout_ms);
PlatIoStatus file_pipe_read(BoardPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                            PlatOverlapped* record, std::uint32_t timeout_ms);
void file_pipe_cancel(BoardPipe* pipe);
