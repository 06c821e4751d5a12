// The board back ends: one plain table of functions per way of reaching the boards,
// written with designated initializers so that each slot shows what fills it.
// platform/common/board_routing.cpp implements the plat_device_set_* and plat_pipe_*
// calls of platform.h on top of them; each platform lists its candidates in
// board_backends() (POSIX: libusb, virtual-board sockets; Windows: named-pipe virtual
// boards, the SetupAPI driver). platform/common/null_boards.cpp is the smallest one, a
// bench without boards, and the place to start a new one from.
//
// Selecting: enumeration asks the candidate whose `source` the settings pick -
// virtual_boards when VIRTUAL_BOARDS_VARIABLE is set, real otherwise.
// Routing: a pipe is opened by the first candidate, in table order, whose `owns` takes
// its name; every later call on the pipe goes to that back end. Each back end owns one
// form of device path, and the last candidate of a table takes every name the others
// leave.
//
// Waiting: timeout_ms is a count of milliseconds, or PLAT_WAIT_INFINITE (platform.h)
// for no limit. That constant is the only spelling of "no limit" above the back ends;
// each back end turns it into its own system's spelling in one function.
//
// A back end's set and pipe records extend PlatDeviceSet and BoardPipe; the router
// fills in `backend` after the back end made the record. Slots are never called with a
// null record. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"

struct BoardBackend;

// The head of every back end's device-set record.
struct PlatDeviceSet {
  const BoardBackend* backend = nullptr;
};

// The head of every back end's pipe record; a PlatHandle points at one.
struct BoardPipe {
  const BoardBackend* backend = nullptr;
};

// Which setting makes a back end the one that enumerates.
enum class BoardSource {
  real,            // VIRTUAL_BOARDS_VARIABLE is unset
  virtual_boards,  // VIRTUAL_BOARDS_VARIABLE is set: these boards only
};

struct BoardBackend {
  // A short name for people and test names: lower-case letters and underscores.
  const char* name;
  BoardSource source;

  // True when `name` (a device path, or a pipe's name made from one) has this back
  // end's form. Looks at the text only: never blocks, never touches the system.
  bool (*owns)(const char* name);

  // --- Enumeration: the present boards of the interface class `guid`, numbered from 0
  // in a stable order. May block while the system lists its devices (no time-out).
  // The new set, or nullptr when the boards cannot be listed at all.
  PlatDeviceSet* (*set_open)(const PlatGuid& guid);
  // Frees the set; what the back end learnt from it may stay for the pipe opens and the
  // sets that follow (virtual boards and libusb keep their listing; SetupAPI and the
  // Windows named-pipe boards list again each time: Windows gives no cheap sign that
  // an earlier listing still holds).
  void (*set_close)(PlatDeviceSet* set);
  // found for a member, no_more_items past the last one, failed otherwise.
  PlatEnumResult (*set_enum)(PlatDeviceSet* set, std::uint32_t index);
  // The size of buffer that set_path needs for member `index` (at least its path and
  // terminator); 0 on failure.
  std::size_t (*set_path_size)(PlatDeviceSet* set, std::uint32_t index);
  // Copies member `index`'s device path, terminated, to the start of `path` (`size`
  // bytes, never null); false on failure or when it does not fit.
  bool (*set_path)(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size);

  // --- Pipes: `name` is a device path this back end owns, PLAT_PIPE_SEPARATOR and
  // PIPE_0x00 (read, instrument to host) or PIPE_0x01 (write, host to instrument).
  // The new pipe, or nullptr when it cannot be opened. May block for one connect or
  // device open; lists the devices at most once.
  BoardPipe* (*pipe_open)(const char* name, bool overlapped);
  // Frees the pipe once nothing outstanding uses the caller's buffers or records.
  void (*pipe_close)(BoardPipe* pipe);
  // One transfer. `record` is the direction's overlapped record, whose event the open
  // set; nullptr asks for a plain blocking transfer (timeout_ms is then
  // PLAT_WAIT_INFINITE). Blocks up to timeout_ms; *transferred is the count moved,
  // also on failure. The limit holds for the whole transfer, however it arrives in
  // pieces. Results: ok; timed_out (the transfer did not complete in time; what stays
  // outstanding is gone after pipe_cancel); device_gone (the board went
  // away: this and every later transfer on the pipe fail at once); failed.
  PlatIoStatus (*pipe_write)(BoardPipe* pipe, const void* buffer, std::uint32_t length,
                             std::uint32_t* transferred, PlatOverlapped* record, std::uint32_t timeout_ms);
  PlatIoStatus (*pipe_read)(BoardPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                            PlatOverlapped* record, std::uint32_t timeout_ms);
  // Ends the pipe's outstanding transfers and waits until they let go of their buffers.
  void (*pipe_cancel)(BoardPipe* pipe);
};

// This platform's candidates, in routing order.
std::span<const BoardBackend* const> board_backends();

// No boards: lists none, owns the "null:" names, opens nothing. Built on every platform
// and in no board_backends() list; tests put it in front.
extern const BoardBackend null_board_backend;

// For tests: puts `backend` in front of the candidates until called with nullptr. It then
// enumerates, whatever the settings say, and is asked first whether it owns a pipe.
void put_board_backend_in_front(const BoardBackend* backend);
