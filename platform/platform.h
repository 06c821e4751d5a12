// The small layer between the system's algorithms and the operating system: device
// enumeration and pipe I/O for the boards, the console, the keyboard and the
// high-resolution clock. One implementation per platform (POSIX, Windows). The boards
// are reached through back ends (board_backend.h): on POSIX libusb or the virtual
// boards' sockets, on Windows the USB driver or the virtual boards' named pipes.
// Nothing here prints.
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
// Device enumeration: a set of the present device interfaces of one class, from the
// back end the settings select (virtual boards when BENCHSOURCE_VIRTUAL_BOARDS is set).

struct PlatDeviceSet;

// The boards present now, numbered from 0; nullptr when they cannot be listed. Only the
// Windows driver has more than one class: elsewhere every board is a member whatever
// `guid` is, and the caller checks the GUID.
PlatDeviceSet* plat_device_set_open(const PlatGuid& guid);
// Frees the set; nullptr is ignored.
void plat_device_set_close(PlatDeviceSet* set);

// found: member `index` is there; no_more_items: past the last member; failed: a null
// set or a system failure.
enum class [[nodiscard]] PlatEnumResult { found, no_more_items, failed };

inline const char* to_text(PlatEnumResult result) {
  switch (result) {
    case PlatEnumResult::found: return "found";
    case PlatEnumResult::no_more_items: return "no more items";
    case PlatEnumResult::failed: return "failed";
  }
  return "unknown";  // a value from outside the enumeration
}

PlatEnumResult plat_device_set_enum(PlatDeviceSet* set, std::uint32_t index);

// The buffer size plat_device_set_path needs for member `index` (Windows' driver: its
// whole detail record; elsewhere the path and its terminator); 0 on failure.
std::size_t plat_device_set_path_size(PlatDeviceSet* set, std::uint32_t index);
// Copies member `index`'s device path, terminated, to the start of `path` (`size`
// bytes); false on failure, a null set or buffer, or when it does not fit.
bool plat_device_set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size);

// Text between a device path and a pipe's name ("\\" on Windows, "/" on POSIX).
extern const char* const PLAT_PIPE_SEPARATOR;

// ---------------------------------------------------------------------------------
// Pipes and overlapped transfers. A pipe goes to the back end that owns its device
// path's form; a handle that is not open fails every call (or is ignored by close and
// cancel).

// Storage for one direction's overlapped record (on Windows its OVERLAPPED); its event
// is set by the pipe open.
struct PlatOverlapped {
  PlatHandle event;
  alignas(8) unsigned char native[32];
};

enum class [[nodiscard]] PlatIoStatus {
  ok,           // completed (transferred holds the count)
  timed_out,    // the wait ran out; the transfer is still outstanding until cancelled
  device_gone,  // the board is no longer there: every later transfer fails at once too
  failed,       // any other system failure
};

inline const char* to_text(PlatIoStatus status) {
  switch (status) {
    case PlatIoStatus::ok: return "ok";
    case PlatIoStatus::timed_out: return "timed out";
    case PlatIoStatus::device_gone: return "device gone";
    case PlatIoStatus::failed: return "failed";
  }
  return "unknown";  // a value from outside the enumeration
}

// "Wait without limit", the one spelling of it for every time-out of this layer.
inline constexpr std::uint32_t PLAT_WAIT_INFINITE = 0xFFFFFFFFu;

// A manual-reset event in the signalled state; PLAT_INVALID_HANDLE on failure. POSIX
// transfers wait by themselves: there it is a stand-in that is never waited on.
PlatHandle plat_event_create();
void plat_event_close(PlatHandle event);  // a handle that is not open is ignored

// Opens the pipe `name` (a device path, PLAT_PIPE_SEPARATOR, then PIPE_0x00 to read or
// PIPE_0x01 to write) for overlapped or for blocking transfers; PLAT_INVALID_HANDLE
// when no back end owns the name or the pipe cannot be opened.
PlatHandle plat_pipe_open(const char* name, bool overlapped);
// Closes the pipe once its outstanding transfers have let go of their buffers.
void plat_pipe_close(PlatHandle pipe);

// Overlapped transfer: starts it, waits up to timeout_ms (or PLAT_WAIT_INFINITE) for
// completion and collects the outcome without waiting further; *transferred is the
// count moved. A timed-out transfer stays outstanding until plat_pipe_cancel. failed
// also for a null `overlapped`.
PlatIoStatus plat_pipe_write_overlapped(PlatHandle pipe, const void* buffer, std::uint32_t length,
                                        std::uint32_t* transferred, PlatOverlapped* overlapped,
                                        std::uint32_t timeout_ms);
PlatIoStatus plat_pipe_read_overlapped(PlatHandle pipe, void* buffer, std::uint32_t length,
                                       std::uint32_t* transferred, PlatOverlapped* overlapped,
                                       std::uint32_t timeout_ms);
// Ends the pipe's outstanding transfers and waits until they have let go of their buffers.
void plat_pipe_cancel(PlatHandle pipe);

// Blocking transfers that wait without limit: ok, device_gone or failed, with
// *transferred the count moved.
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

// True when standard output shows colours and takes cursor moves. Each call below
// returns false, having done nothing, when it does not (or the system refuses).
bool plat_console_is_interactive();
// The colour of the text written next (bits: 1 blue, 2 green, 4 red, 8 intense; 7 normal).
bool plat_console_set_attribute(std::uint16_t attribute);
// The screen's size, cursor, attribute and window; on false `info` holds zeros and the
// normal attribute.
bool plat_console_get_info(PlatConsoleInfo* info);
// Moves the cursor to `position` (0-based column X, row Y).
bool plat_console_set_cursor(PlatCoord position);
// Places the window on the screen buffer (a terminal's window is its screen: nothing moves).
bool plat_console_set_window(const PlatSmallRect& window);
// Blanks the screen from the cursor to its end (the cursor stays where it is).
bool plat_console_erase_below();

// ---------------------------------------------------------------------------------
// Keyboard and clock.

bool plat_key_pending();        // a key is waiting (never blocks; also at the end of input)
int plat_key_read();            // one key without echo, waiting for it; POSIX: -1 when input has ended
bool plat_key_input_ended();    // the pending "key" is the end of input (never blocks; the console never ends)
void plat_keyboard_restore();   // puts the terminal back as it was (idempotent)

std::int64_t plat_perf_counter();    // a monotonic count of ticks
std::int64_t plat_perf_frequency();  // ticks per second
