/*
 * Counts the boards of an interface class and opens their pipes. A board number becomes a device
 * path through a short-lived device set, then the pipe's suffix is appended and the whole name is
 * opened. open_board reads device_count and device_number, so both must be filled in before it is
 * called, and it leaves the handles in write_pipe and read_pipe.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/usb_link.h"
#include "console/console.h"

namespace {

constexpr std::size_t DETAIL_EXTRA = 32;

bool same_guid(const PlatGuid& a, const PlatGuid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// Copies board `board`'s device path into `name`; false on any failure.
bool device_path(const PlatGuid& guid, std::uint32_t board, char (&name)[PIPE_NAME_SIZE]) {
  PlatDeviceSet* set = plat_device_set_open(guid);
  if (set == nullptr) return false;
  if (plat_device_set_enum(set, board) != PlatEnumResult::found) {
    plat_device_set_close(set);
    return false;
  }
  std::size_t required = plat_device_set_path_size(set, board);
  // A size of 0 means the query failed, so it takes the same exit as a failed allocation.
  char* detail = required == 0 ? nullptr : static_cast<char*>(std::malloc(required + DETAIL_EXTRA));
  if (detail == nullptr) {
    plat_device_set_close(set);
    return false;
  }
  // snprintf returns the length it wanted to write, so a path of 260 characters or more gives
  // false instead of a cut-off name; 259 still fits.
  bool ok = plat_device_set_path(set, board, detail, required + DETAIL_EXTRA) &&
            std::snprintf(name, sizeof name, "%s", detail) < static_cast<int>(sizeof name);
  std::free(detail);
  plat_device_set_close(set);
  return ok;
}

}  // namespace

std::int32_t count_boards(const PlatGuid& guid) {
  PlatDeviceSet* set = plat_device_set_open(guid);
  if (set == nullptr) return -1;
  std::uint32_t index = 0;
  PlatEnumResult result;
  while ((result = plat_device_set_enum(set, index)) == PlatEnumResult::found) ++index;
  plat_device_set_close(set);
  // With two boards, indexes 0 and 1 are found and 2 ends the list, giving 2. A listing that
  // breaks off part-way gives -1, not a partial count.
  return result == PlatEnumResult::no_more_items ? static_cast<std::int32_t>(index) : -1;
}

PlatHandle open_pipe(const PlatGuid& guid, std::uint32_t selector, std::uint32_t board, bool overlapped) {
  // Stored before the checks, so the mode changes even when the open fails.
  overlapped_io = overlapped;
  char name[PIPE_NAME_SIZE];
  if (!device_path(guid, board, name)) return PLAT_INVALID_HANDLE;
  if (!same_guid(guid, INTERFACE_GUID)) return PLAT_INVALID_HANDLE;
  if (selector > 1) return PLAT_INVALID_HANDLE;
  // A device path too long to take the pipe's name cannot be opened.
  const char* pipe = selector == 0 ? "PIPE_0x00" : "PIPE_0x01";
  std::size_t used = std::strlen(name);
  if (std::snprintf(name + used, sizeof name - used, "%s%s", PLAT_PIPE_SEPARATOR, pipe) >=
      static_cast<int>(sizeof name - used)) {
    return PLAT_INVALID_HANDLE;
  }
  if (overlapped) {
    PlatOverlapped& record = selector == 0 ? read_overlapped : write_overlapped;
    PlatHandle& event = selector == 0 ? read_event : write_event;
    if (plat_handle_is_open(event)) plat_event_close(event);  // nothing uses the old one again
    event = plat_event_create();
    // The record must carry the new event, because the handle it held before may just have been
    // closed.
    record.event = event;
  }
  return plat_pipe_open(name, overlapped);
}

int open_board(bool overlapped) {
  if (device_count == 0) {
    std::fputs("\nNo ", stdout);
    print_colour_str(COLOUR_GREEN, "%s ", device_name);
    std::fputs("devices were found\n", stdout);
    return 0;
  }
  // Board numbers start at 0: with two boards, 0 and 1 pass and 2 is refused.
  if (device_number >= static_cast<std::uint32_t>(device_count)) {
    print_colour_int(COLOUR_RED, "Invalid device number %d\n", static_cast<int>(device_number));
    return 0;
  }
  write_pipe = open_pipe(INTERFACE_GUID, 1, device_number, overlapped);
  if (write_pipe == PLAT_INVALID_HANDLE) {
    print_colour(COLOUR_RED, "Error opening driver\n");
    return 0;
  }
  read_pipe = open_pipe(INTERFACE_GUID, 0, device_number, overlapped);
  if (read_pipe == PLAT_INVALID_HANDLE) {
    print_colour(COLOUR_RED, "Error opening driver\n");
    return 0;
  }
  return 1;
}
