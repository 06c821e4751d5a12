#include "usbio/file_table.h"

FileSlot file_table[FILE_TABLE_SLOTS];

void file_table_clear() {
  for (FileSlot& slot : file_table) slot = {nullptr, FILE_IDLE};
}

int file_table_find_free() {
  for (int slot = 0; slot < FILE_TABLE_SLOTS; ++slot) {
    if (file_table[slot].stream == nullptr) return slot;
  }
  return -1;
}

std::uint32_t file_table_handle(int slot) { return static_cast<std::uint32_t>(slot) + FILE_HANDLE_BASE; }

namespace {

// The slot a handle names, or -1 for a handle that was never given out.
int slot_of(std::uint32_t handle) {
  if (handle < FILE_HANDLE_BASE || handle - FILE_HANDLE_BASE >= static_cast<std::uint32_t>(FILE_TABLE_SLOTS)) {
    return -1;
  }
  return static_cast<int>(handle - FILE_HANDLE_BASE);
}

}  // namespace

bool file_table_contains(std::uint32_t handle) {
  int slot = slot_of(handle);
  return slot >= 0 && file_table[slot].stream != nullptr;
}

std::FILE* file_table_stream(std::uint32_t handle) {
  int slot = slot_of(handle);
  return slot >= 0 ? file_table[slot].stream : nullptr;
}

void file_table_prepare(std::uint32_t handle, FileDirection direction) {
  int slot = slot_of(handle);
  if (slot < 0 || file_table[slot].stream == nullptr) return;
  FileSlot& entry = file_table[slot];
  // The C library leaves a read straight after a write (or the reverse) on an update
  // stream undefined; a seek by nothing in between is the standard remedy.
  if (direction != FILE_IDLE && entry.last != FILE_IDLE && entry.last != direction) std::fseek(entry.stream, 0, SEEK_CUR);
  entry.last = direction;
}

void file_table_close(std::uint32_t handle) {
  if (!file_table_contains(handle)) return;
  FileSlot& entry = file_table[slot_of(handle)];
  std::fclose(entry.stream);
  entry = {nullptr, FILE_IDLE};
}

void file_table_close_all() {
  for (int slot = 0; slot < FILE_TABLE_SLOTS; ++slot) file_table_close(file_table_handle(slot));
}
