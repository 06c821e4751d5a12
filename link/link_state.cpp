// The link's process-wide state: the open board's pipes and transfer records, and what
// discovery found. Kept apart from the code that uses it, so that discovery and the
// transfers each depend on it and not on each other.
#include "link/usb_link.h"

PlatHandle read_pipe = 0;
PlatHandle write_pipe = 0;
bool overlapped_io = false;
PlatOverlapped read_overlapped{};
PlatOverlapped write_overlapped{};
PlatHandle read_event = 0;
PlatHandle write_event = 0;

const PlatGuid INTERFACE_GUID = {0xED3A79F0, 0x266F, 0x4EBF, {0xB8, 0xE3, 0xDE, 0x01, 0x7A, 0x7A, 0xE6, 0xA6}};
std::int32_t device_count = 0;
std::uint32_t device_number = 0;
char device_name[256] = "";
