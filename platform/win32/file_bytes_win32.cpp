#include "platform/file_bytes.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

// Read into memory: benchsim on Windows refuses to replay once the capture is read, so
// there is nothing a mapping would save.
struct PlatFileBytes {
  std::vector<std::uint8_t> bytes;
};

PlatFileBytes* plat_file_bytes_open(const char* path, bool /*copied*/) {
  constexpr unsigned PIECE = 1 << 20;
  const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return nullptr;
  auto* file = new PlatFileBytes;
  for (;;) {
    const std::size_t had = file->bytes.size();
    file->bytes.resize(had + PIECE);
    const int got = _read(fd, file->bytes.data() + had, PIECE);
    file->bytes.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) {
      _close(fd);
      if (got == 0) return file;
      delete file;
      return nullptr;
    }
  }
}

const std::uint8_t* plat_file_bytes_data(const PlatFileBytes* file) { return file->bytes.data(); }

std::size_t plat_file_bytes_size(const PlatFileBytes* file) { return file->bytes.size(); }

void plat_file_bytes_close(PlatFileBytes* file) { delete file; }

namespace {

// The volume and index that name the file at `path`; false when it does not open.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* identity) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, identity) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

bool plat_same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return file_identity(a, &first) && file_identity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}
