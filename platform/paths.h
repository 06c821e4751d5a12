// Opening a host file for writing only inside a chosen folder tree, so that a name that
// comes from outside (the instrument's) cannot reach the rest of the file system.
// Nothing here prints.
#pragma once

#include <cstdio>

enum class [[nodiscard]] PlatConfinedOpen {
  opened,   // *stream is the open file
  failed,   // it would have been allowed, but did not open (as fopen failing)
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

// Opens `name` (a relative name from the working folder, as fopen takes it) with the C
// library's `mode` ("r+", "w", "wb", "a", "w+", ...) when the file it leads to lies in
// the folder `root` or below it: an absolute name elsewhere, a ".." that climbs out and
// a symbolic link (or junction) that leads out are refused. Links that stay inside are
// followed. POSIX: the folder is checked through its descriptor and the file is opened
// relative to it, its last name never followed, so that nothing can be swapped between
// the check and the open. Windows: the folder is held open, not to be renamed or
// removed, from its check until the file has opened.
PlatConfinedOpen plat_open_beneath(const char* root, const char* name, const char* mode, std::FILE** stream);
