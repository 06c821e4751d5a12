// Opening host files whose names come from outside (the instrument's): only regular
// files, and for writing only inside a chosen folder tree, so that such a name cannot
// reach the rest of the file system nor hang the caller on a pipe or a device.
// Nothing here prints.
#pragma once

#include <cstdio>

enum class [[nodiscard]] PlatConfinedOpen {
  opened,   // *stream is the open file
  failed,   // it did not open (as fopen failing), or it is no regular file
  outside,  // refused: the file lies outside the root (nothing was opened or created)
};

inline const char* to_text(PlatConfinedOpen result) {
  switch (result) {
    case PlatConfinedOpen::opened: return "opened";
    case PlatConfinedOpen::failed: return "failed";
    case PlatConfinedOpen::outside: return "outside the root";
  }
  return "unknown";  // a value from outside the enumeration
}

// Opens `name` (as fopen takes it) with the C library's `mode` when it is a regular
// file: a pipe, a device, a socket or a folder is not opened for good (the open itself
// never waits for a peer) and gives `failed`. Links are followed. "w" truncates only a
// file that qualifies.
PlatConfinedOpen plat_open_regular(const char* name, const char* mode, std::FILE** stream);

// Opens `name` (a relative name from the working folder, as fopen takes it) with the C
// library's `mode` ("r+", "w", "wb", "a", "w+", ...) when the file it leads to lies in
// the folder `root` or below it: an absolute name elsewhere, a ".." that climbs out and
// a symbolic link (or junction) that leads out are refused, and so is a file with more
// than one hard link, whose other names may lie anywhere. Links that stay inside are
// followed. Only regular files open, as plat_open_regular; nothing is truncated or left
// created by a refused open. POSIX: the name is resolved beneath the root's descriptor
// by the kernel (openat2's RESOLVE_BENEATH) or, where it lacks that, by a walk of one
// name at a time that never follows a link unseen. Windows: the last name is opened
// without following a link, and the opened file's own final path is judged.
PlatConfinedOpen plat_open_beneath(const char* root, const char* name, const char* mode, std::FILE** stream);
