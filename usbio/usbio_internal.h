// The IO service's file table and request handlers, shared by the loop and the
// remote file operations.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/service_result.h"

inline constexpr int FILE_TABLE_SLOTS = 512;

// Handles given to the device are the slot number plus this, so that 0, 1 and 2
// (console streams) never name a file.
inline constexpr std::uint32_t FILE_HANDLE_BASE = 3;

// The largest byte count one read or write request (or open-information block) may
// carry; a buffer for more than this is not allocated and the request fails as an
// allocation failure. It keeps a count from the device from asking the host for
// gigabytes, and N + 4 from wrapping on 32-bit hosts.
inline constexpr std::uint32_t MAX_REQUEST_BYTES = 64u * 1024 * 1024;

// Which way a slot's stream last moved data: an update stream must be repositioned
// between a write and a following read (and the other way round).
enum FileDirection : unsigned char { FILE_IDLE = 0, FILE_READING = 1, FILE_WRITING = 2 };

struct FileSlot {
  std::FILE* stream;
  FileDirection last;
};

extern FileSlot file_table[FILE_TABLE_SLOTS];

// Empties every slot without closing anything.
void file_table_clear();
// The first empty slot, or -1 when all are in use.
int file_table_find_free();
bool file_table_contains(std::uint32_t handle);
// The stream of a contained handle; nullptr otherwise.
std::FILE* file_table_stream(std::uint32_t handle);
std::uint32_t file_table_handle(int slot);
// Readies a contained handle's stream for a read or write after the other direction;
// FILE_IDLE records a repositioning (a seek), after which either direction may follow.
void file_table_prepare(std::uint32_t handle, FileDirection direction);

// A buffer of count + extra bytes, or nullptr when it cannot be had (also when the
// count is above MAX_REQUEST_BYTES). Freed with std::free.
void* allocate_request_buffer(std::uint32_t count, std::uint32_t extra);

// Writes a reply block {command, param, length} on the write pipe; true when it went out.
bool send_reply_block(std::uint32_t command, std::uint32_t param, std::uint32_t length);
// Reads exactly `length` bytes of a request's data as one transfer; false when the
// transfer fails or brings fewer bytes. A count of 0 reads nothing.
bool receive_request_data(void* buffer, std::uint32_t length);

ServiceResult remote_close(std::uint32_t handle);
ServiceResult remote_open(std::uint32_t length);
ServiceResult remote_read(std::uint32_t handle, std::uint32_t count);
ServiceResult remote_write(std::uint32_t handle, std::uint32_t count);
ServiceResult remote_seek(std::uint32_t handle, std::uint32_t offset, std::uint32_t code);
