// The IO service's table of the host files the instrument has open: a slot per file,
// named towards the device by a handle.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int FILE_TABLE_SLOTS = 512;

// The handles by which the device names the console's streams.
inline constexpr std::uint32_t CONSOLE_INPUT = 0;
inline constexpr std::uint32_t CONSOLE_OUTPUT = 1;
inline constexpr std::uint32_t CONSOLE_ERROR = 2;

// Handles given to the device are the slot number plus this, so that a console handle
// never names a file.
inline constexpr std::uint32_t FILE_HANDLE_BASE = CONSOLE_ERROR + 1;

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
// True when the handle names a slot that holds an open stream.
bool file_table_contains(std::uint32_t handle);
// The stream of a contained handle; nullptr otherwise.
std::FILE* file_table_stream(std::uint32_t handle);
// The handle the device is given for a slot.
std::uint32_t file_table_handle(int slot);
// Readies a contained handle's stream for a read or write after the other direction;
// FILE_IDLE records a repositioning (a seek), after which either direction may follow.
void file_table_prepare(std::uint32_t handle, FileDirection direction);
// Closes a contained handle's stream and empties its slot; any other handle is ignored.
void file_table_close(std::uint32_t handle);
// Closes every stream still open and empties the table.
void file_table_close_all();
