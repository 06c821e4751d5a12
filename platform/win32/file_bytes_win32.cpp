#include "platform/file_bytes.h"

#include <fcntl.h>
#include <io.h>

#include <vector>

// Read into memory: benchsim on Windows refuses to replay once the capture is read, so
// there is nothing a mapping would save.
struct PlatFileBytes {
  std::vector<std::uint8_t> bytes;
};

PlatFileBytes* plat_file_bytes_open(const char* path) {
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
