/*
 * Holds a file's contents either as a read-only mapping or as a vector filled by read. Opening
 * tries the mapping first where it is allowed and falls back to reading, and both leave the same
 * data pointer and size for the accessors. Closing undoes whichever was used.
 */
#include "platform/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

struct PlatFileBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  void* mapping = nullptr;  // when mapped: what munmap takes back
  std::vector<std::uint8_t> read;  // when read
};

namespace {

bool map_whole(int fd, std::size_t size, PlatFileBytes* file) {
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return false;
  // Read front to back: the system reads ahead and drops what was read when it must.
  madvise(mapping, size, MADV_SEQUENTIAL);
  file->mapping = mapping;
  file->data = static_cast<const std::uint8_t*>(mapping);
  file->size = size;
  return true;
}

// Whatever the descriptor is (a pipe too), in large pieces until its end; a folder fails.
bool read_whole(int fd, std::size_t expected, PlatFileBytes* file) {
  constexpr std::size_t PIECE = 1 << 20;
  std::vector<std::uint8_t>& bytes = file->read;
  // The spare piece leaves room for the final read that returns 0: a 3 MiB file reserves 4 MiB and
  // is never moved while it is read.
  bytes.reserve(expected + PIECE);
  for (;;) {
    const std::size_t had = bytes.size();
    // Doubling keeps the copying in proportion to the total when the size was unknown, as for a
    // pipe.
    if (bytes.capacity() - had < PIECE) bytes.reserve(2 * bytes.capacity());
    bytes.resize(had + PIECE);
    const ssize_t got = read(fd, bytes.data() + had, PIECE);
    if (got < 0 && errno == EINTR) {
      bytes.resize(had);
      continue;
    }
    // Trims the piece to what arrived, so the vector's size is the true count.
    bytes.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return false;
    if (got == 0) break;
  }
  file->data = bytes.data();
  file->size = bytes.size();
  return true;
}

}  // namespace

PlatFileBytes* plat_file_bytes_open(const char* path, bool copied) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat status {};
  auto* file = new PlatFileBytes;
  bool whole = fstat(fd, &status) == 0;
  const bool regular = whole && S_ISREG(status.st_mode);
  const auto size = regular ? static_cast<std::size_t>(status.st_size) : 0;
  // An empty size goes to read: mmap refuses a zero length, and some system files report 0 yet
  // have contents. A failed mapping is read too.
  if (whole && !(regular && size > 0 && !copied && map_whole(fd, size, file))) whole = read_whole(fd, size, file);
  // A mapping outlives its descriptor, so closing here is right for both ways.
  close(fd);
  if (!whole) {
    delete file;
    return nullptr;
  }
  return file;
}

const std::uint8_t* plat_file_bytes_data(const PlatFileBytes* file) { return file->data; }

std::size_t plat_file_bytes_size(const PlatFileBytes* file) { return file->size; }

void plat_file_bytes_close(PlatFileBytes* file) {
  if (file == nullptr) return;
  if (file->mapping != nullptr) munmap(file->mapping, file->size);
  delete file;
}

bool plat_same_file(const char* a, const char* b) {
  // Inode numbers are unique only within one device, so both must match. A name that cannot be
  // looked up gives false, even against itself.
  struct stat first {}, second {};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
