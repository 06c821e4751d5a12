// The small layer between the system's algorithms and the operating system: device
// enumeration and pipe I/O for the boards, the console, the keyboard and the
// high-resolution clock. One implementation per platform (POSIX, Windows); on POSIX
// the boards come either from virtual-board sockets or from libusb, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

// A pipe or event handle. 0 and PLAT_INVALID_HANDLE both mean "not open".
using PlatHandle = std::intptr_t;
inline constexpr PlatHandle PLAT_INVALID_HANDLE = -1;

inline bool plat_handle_is_open(PlatHandle handle) {
  return handle != 0 && handle != PLAT_INVALID_HANDLE;
}

// The standard 16-byte GUID record.
struct PlatGuid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// ---------------------------------------------------------------------------------
// Device enumeration: a set of the present device interfaces of one class.

struct PlatDeviceSet;

// nullptr when the set cannot be had.
PlatDeviceSet* plat_device_set_open(const PlatGuid& guid);
void plat_device_set_close(PlatDeviceSet* set);

enum class PlatEnumResult { found, no_more_items, failed };
PlatEnumResult plat_device_set_enum(PlatDeviceSet* set, std::uint32_t index);

// Size of member `index`'s device path, terminator included; 0 on failure.
std::size_t plat_device_set_path_size(PlatDeviceSet* set, std::uint32_t index);
// Copies the device path into `path` (`size` bytes); false on failure or when it does not fit.
bool plat_device_set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size);

// Text between a device path and a pipe's name ("\\" on Windows, "/" on POSIX).
extern const char* const PLAT_PIPE_SEPARATOR;

// ---------------------------------------------------------------------------------
// Pipes and overlapped transfers.

// Storage for one direction's overlapped record; its event is set by the pipe open.
struct PlatOverlapped {
  PlatHandle event;
  alignas(8) unsigned char native[32];
};

enum class PlatIoStatus {
  ok,           // completed (transferred holds the count)
  timed_out,    // the wait ran out; the transfer is still outstanding until cancelled
  device_gone,  // the board is no longer there: every later transfer fails at once too
  failed,       // any other system failure
};

inline constexpr std::uint32_t PLAT_WAIT_INFINITE = 0xFFFFFFFFu;

PlatHandle plat_event_create();  // manual-reset, signalled; PLAT_INVALID_HANDLE on failure
void plat_event_close(PlatHandle event);

// PLAT_INVALID_HANDLE on failure.
PlatHandle plat_pipe_open(const char* name, bool overlapped);
void plat_pipe_close(PlatHandle pipe);

// Overlapped transfer: starts it, waits up to timeout_ms for completion and collects
// the outcome without waiting further. A timed-out transfer stays outstanding until
// plat_pipe_cancel.
PlatIoStatus plat_pipe_write_overlapped(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred, PlatOverlapped* overlapped,
                                        std::uint32_t timeout_ms);
PlatIoStatus plat_pipe_read_overlapped(PlatHandle pipe, void* buffer, std::uint32_t length,
                                       std::uint32_t* transferred, PlatOverlapped* overlapped,
                                       std::uint32_t timeout_ms);
void plat_pipe_cancel(PlatHandle pipe);

// Blocking transfers without time-out.
PlatIoStatus plat_pipe_write_blocking(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                      std::uint32_t* transferred);
PlatIoStatus plat_pipe_read_blocking(PlatHandle pipe, void* buffer, std::uint32_t length,
                                     std::uint32_t* transferred);

// ---------------------------------------------------------------------------------
// Console.

struct PlatCoord {
  std::int16_t X;
  std::int16_t Y;
};

struct PlatSmallRect {
  std::int16_t Left, Top, Right, Bottom;
};

struct PlatConsoleInfo {
  PlatCoord dwSize;
  PlatCoord dwCursorPosition;
  std::uint16_t wAttributes;
  PlatSmallRect srWindow;
  PlatCoord dwMaximumWindowSize;
};

// True when standard output shows colours and takes cursor moves.
bool plat_console_is_interactive();
bool plat_console_set_attribute(std::uint16_t attribute);
bool plat_console_get_info(PlatConsoleInfo* info);
bool plat_console_set_cursor(PlatCoord position);
bool plat_console_set_window(const PlatSmallRect& window);
// Blanks the screen from the cursor to its end (the cursor stays where it is).
bool plat_console_erase_below();

// ---------------------------------------------------------------------------------
// Keyboard and clock.

bool plat_key_pending();  // a key is waiting (never blocks)
int plat_key_read();      // reads one key without echo
void plat_keyboard_restore();  // puts the terminal back as it was (idempotent)

std::int64_t plat_perf_counter();
std::int64_t plat_perf_frequency();
