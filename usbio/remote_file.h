// The handlers of the device's file requests. Each takes the request's data off the read
// pipe, works on a host file or the console (handles 0, 1 and 2) and answers with one
// reply block (and, for a read, the data). A file that does not open, read, write or
// seek is answered as such and is no failure of the service; the results below are.
#pragma once

#include <cstdint>

#include "console/service_result.h"

// Opens the file that the `length`-byte open-information block names; the reply carries
// its handle, 0 when it did not open. SERVICE_NO_FREE_SLOT, SERVICE_NO_BUFFER or
// SERVICE_FILE_NOT_OPENED (the block did not come) when the service itself failed.
ServiceResult remote_open(std::uint32_t length);
// Closes a handle's file; a handle that names none is ignored. Always SERVICE_OK, no reply.
ServiceResult remote_close(std::uint32_t handle);
// Reads up to `count` bytes (a line from the console) and sends them after the reply.
// SERVICE_NO_BUFFER (no reply then), SERVICE_BLOCK_NOT_WRITTEN or SERVICE_WRITE_FAILED.
ServiceResult remote_read(std::uint32_t handle, std::uint32_t count);
// Takes `count` bytes and writes them to the file (prints them for console output and
// error). SERVICE_NO_BUFFER (no reply then), SERVICE_READ_FAILED or SERVICE_BLOCK_NOT_WRITTEN.
ServiceResult remote_write(std::uint32_t handle, std::uint32_t count);
// Seeks by the signed `offset` from where the seek request `code` says; the reply carries
// the new position. SERVICE_BLOCK_NOT_WRITTEN when the reply did not go out.
ServiceResult remote_seek(std::uint32_t handle, std::uint32_t offset, std::uint32_t code);
