// A device set for back ends that list their boards' paths all at once (virtual
// boards, libusb): the list is made when the set opens and the set's slots read it.
#pragma once

#include <string>
#include <vector>

#include "platform/board_backend.h"

struct BoardPathList : PlatDeviceSet {
  std::vector<std::string> paths;
};

// A set of the paths `list` gives, or nullptr when `list` fails (false).
PlatDeviceSet* path_list_open(bool (*list)(std::vector<std::string>& paths));

// The set slots of such a back end.
void path_list_close(PlatDeviceSet* set);
PlatEnumResult path_list_enum(PlatDeviceSet* set, std::uint32_t index);
std::size_t path_list_path_size(PlatDeviceSet* set, std::uint32_t index);
bool path_list_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size);
