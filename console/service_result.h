// ServiceResult: the result of every host-tool operation and the tool's exit status.
#pragma once

#include <cstdint>

using ServiceResult = std::uint32_t;

enum : ServiceResult {
  SERVICE_OK = 0,
  SERVICE_NOT_SUPPORTED = 1,
  SERVICE_BLOCK_NOT_WRITTEN = 2,
  SERVICE_READ_FAILED = 4,
  SERVICE_WRITE_FAILED = 5,
  SERVICE_NO_BUFFER = 6,
  SERVICE_FILE_NOT_OPENED = 7,
  SERVICE_FILE_NOT_READ = 8,
  SERVICE_NO_FREE_SLOT = 9,
  SERVICE_BOARD_NOT_OPENED = 10,
};
