// Opening a relative path beneath an open folder on POSIX, never leaving it, whatever
// links or ".." the path holds: what plat_open_beneath opens with. Declared here so that
// the tests can run the walk that stands in for the kernel's resolution on their own.
#pragma once

#include <sys/types.h>

// Opens `path` relative to the folder descriptor `root` with open(2)'s `flags` and
// `mode`, resolved so that neither ".." nor a symbolic link leaves `root`; links that
// stay beneath it are followed (a link to an absolute path counts as leaving). The
// descriptor, or -1 with errno: EXDEV when the path or a link on it leads out, else as
// open(2). openat2 with RESOLVE_BENEATH where the kernel has it, else the walk below.
int plat_openat_beneath(int root, const char* path, int flags, mode_t mode);

// The same by hand: one name at a time from `root`, each opened with O_NOFOLLOW relative
// to the folder before it, a link read and its target walked in its place (up to 40
// links), ".." taken back only to a folder this walk came through.
int plat_walk_beneath(int root, const char* path, int flags, mode_t mode);
