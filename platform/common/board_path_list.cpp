/*
 * Answers enumeration from a list of paths filled once at opening, so a member's index and size
 * stay the same for the life of the set. Opening comes first; after closing, the set must not be
 * used.
 */
#include "platform/board_path_list.h"

#include <cstring>

namespace {

const std::vector<std::string>& paths_of(PlatDeviceSet* set) { return static_cast<BoardPathList*>(set)->paths; }

}  // namespace

PlatDeviceSet* path_list_open(bool (*list)(std::vector<std::string>& paths)) {
  auto* set = new BoardPathList;
  if (!list(set->paths)) {
    delete set;
    return nullptr;
  }
  return set;
}

void path_list_close(PlatDeviceSet* set) { delete static_cast<BoardPathList*>(set); }

PlatEnumResult path_list_enum(PlatDeviceSet* set, std::uint32_t index) {
  return index < paths_of(set).size() ? PlatEnumResult::found : PlatEnumResult::no_more_items;
}

std::size_t path_list_path_size(PlatDeviceSet* set, std::uint32_t index) {
  const std::vector<std::string>& paths = paths_of(set);
  return index < paths.size() ? paths[index].size() + 1 : 0;
}

bool path_list_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  const std::vector<std::string>& paths = paths_of(set);
  // The index test comes first because it guards paths[index]. The terminator counts: a
  // 5-character path fits only when size is 6 or more.
  if (index >= paths.size() || paths[index].size() + 1 > size) return false;
  std::memcpy(path, paths[index].c_str(), paths[index].size() + 1);
  return true;
}
