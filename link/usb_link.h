// The device link: command blocks, the two pipe transfers, and finding and opening boards.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Every exchange starts with this 12-byte block, three little-endian words.
struct UsbCommandBlock {
  std::uint32_t ulCommand;
  std::uint32_t ulParam;
  std::uint32_t ulLength;
};
static_assert(sizeof(UsbCommandBlock) == 12, "the command block is sent byte for byte");

// USB command codes the host writes in ulCommand.
enum UsbCommand : std::uint32_t {
  USB_CMND_FIRMWARE_VERSION = 1,
  USB_CMND_QUERY_FIRMWARE = 2,
  USB_CMND_LOOPBACK = 4,
  USB_CMND_MEMORY_DUMP = 5,
  USB_CMND_MEMORY_WRITE = 6,
  USB_CMND_USBIO_START = 7,
  USB_CMND_BENCH_SOURCE = 21,
};

inline constexpr std::uint32_t PIPE_TIMEOUT_MS = 3000;  // every overlapped transfer's limit
inline constexpr std::uint32_t PIPE_NAME_SIZE = 260;    // a pipe's whole name, terminator included

// Link state (filled by the pipe opens).
extern PlatHandle read_pipe;
extern PlatHandle write_pipe;
extern bool overlapped_io;
extern PlatOverlapped read_overlapped;
extern PlatOverlapped write_overlapped;
extern PlatHandle read_event;
extern PlatHandle write_event;

// One transfer in the mode of the last pipe open; nonzero on success, 0 on failure,
// *transferred the count moved. Overlapped: success needs completion within
// PIPE_TIMEOUT_MS and the whole length (a read may also complete with 0 bytes); a
// failed transfer is cancelled before this returns. Blocking: waits without limit, the
// system's result unchanged and no length check. Neither prints anything.
int pipe_write(PlatHandle handle, const void* buffer, std::uint32_t length, std::uint32_t* transferred);
int pipe_read(PlatHandle handle, void* buffer, std::uint32_t length, std::uint32_t* transferred);

// True when the last transfer failed because the board is gone (unplugged), as
// opposed to a time-out or a wrong length.
bool link_device_gone();

// Discovery state.
extern const PlatGuid INTERFACE_GUID;
extern std::int32_t device_count;
extern std::uint32_t device_number;
extern char device_name[256];

// The number of boards of class `guid` present now; -1 when they cannot be listed.
std::int32_t count_boards(const PlatGuid& guid);
// Opens pipe `selector` (0 read, 1 write) of board number `board`, storing `overlapped`
// in overlapped_io first and, when set, a new event in the direction's record. The
// handle, or PLAT_INVALID_HANDLE for a failed listing, a board that is not there, a
// GUID other than INTERFACE_GUID, another selector or a pipe that will not open.
// Prints nothing.
PlatHandle open_pipe(const PlatGuid& guid, std::uint32_t selector, std::uint32_t board, bool overlapped);
// Opens board device_number of device_count into write_pipe, then read_pipe: 1 when
// both are open, else 0 with a message printed (no boards, an invalid number, or
// "Error opening driver"; write_pipe stays open when only the read pipe failed).
int open_board(bool overlapped);
