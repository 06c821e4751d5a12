// Opening a path beneath a folder: the kernel's resolution (openat2) and the walk that
// stands in for it give the same answer for every path of a table, links and ".."
// included, and plat_openat_beneath takes the walk when the kernel refuses openat2 (no
// such call, or a sandbox's seccomp filter that forbids it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/paths_beneath.h"

namespace {

namespace fs = std::filesystem;

using Opener = int (*)(int, const char*, int, mode_t);

struct Case {
  const char* path;
  int flags;
  int error;          // 0: it opens
  const char* lands;  // then the file it opened or made, from the base folder
};

// base/root is the folder beneath which the paths open; base/outside lies beside it.
const Case CASES[] = {
    {"file", O_RDONLY, 0, "root/file"},
    {"dir/inner", O_RDONLY, 0, "root/dir/inner"},
    {"./dir//./inner", O_RDONLY, 0, "root/dir/inner"},
    {"dir/../file", O_RDONLY, 0, "root/file"},
    {"link_in", O_RDONLY, 0, "root/file"},                 // -> file
    {"link_chain", O_WRONLY, 0, "root/file"},              // -> link_in
    {"link_dir/inner", O_RDONLY, 0, "root/dir/inner"},     // -> dir
    {"link_dir/../file", O_RDONLY, 0, "root/file"},
    {"dir/back", O_RDWR, 0, "root/file"},                  // -> ../file
    {"dir/self/inner", O_RDONLY, 0, "root/dir/inner"},     // -> .
    {"dangling_in", O_WRONLY | O_CREAT, 0, "root/new_in"},  // -> new_in, made
    {"fifo", O_RDONLY | O_NONBLOCK, 0, "root/fifo"},
    {"../outside", O_RDONLY, EXDEV, nullptr},
    {"../root/file", O_RDONLY, EXDEV, nullptr},  // back in, but it left on the way
    {"dir/../../outside", O_RDONLY, EXDEV, nullptr},
    {"link_up", O_RDONLY, EXDEV, nullptr},       // -> ../outside
    {"dir/up", O_RDONLY, EXDEV, nullptr},        // -> ../../outside
    {"link_abs", O_RDONLY, EXDEV, nullptr},      // -> base/outside by its absolute name
    {"link_abs_in", O_RDONLY, EXDEV, nullptr},   // -> base/root/file by its absolute name
    {"/etc/hostname", O_RDONLY, EXDEV, nullptr},
    {"dangling_out", O_WRONLY | O_CREAT, EXDEV, nullptr},  // -> ../new_out, not made
    {"loop_a", O_RDONLY, ELOOP, nullptr},                  // -> loop_b -> loop_a
    {"missing", O_RDONLY, ENOENT, nullptr},
    {"file/x", O_RDONLY, ENOTDIR, nullptr},
    {"dir", O_WRONLY, EISDIR, nullptr},
};

class Beneath : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "beneath.XXXXXX").string();
    base_ = fs::canonical(mkdtemp(pattern.data())).string();
    std::string root = base_ + "/root";
    fs::create_directories(root + "/dir");
    std::ofstream(root + "/file") << "file";
    std::ofstream(root + "/dir/inner") << "inner";
    std::ofstream(base_ + "/outside") << "outside";
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    const std::pair<const char*, std::string> links[] = {
        {"link_in", "file"},         {"link_chain", "link_in"},    {"link_dir", "dir"},
        {"dir/back", "../file"},     {"dir/self", "."},            {"dangling_in", "new_in"},
        {"link_up", "../outside"},   {"dir/up", "../../outside"},  {"link_abs", base_ + "/outside"},
        {"link_abs_in", root + "/file"}, {"dangling_out", "../new_out"}, {"loop_a", "loop_b"},
        {"loop_b", "loop_a"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, root + "/" + name);
    root_ = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override {
    close(root_);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // What went differently from the case, empty when nothing did.
  std::string run(const Case& c, Opener opener) {
    errno = 0;
    int fd = opener(root_, c.path, c.flags | O_CLOEXEC, 0600);
    int error = fd >= 0 ? 0 : errno;
    std::string wrong;
    if (error != c.error) wrong = std::string("error ") + std::strerror(error) + ", want " + std::strerror(c.error);
    if (fd >= 0 && c.lands != nullptr) {
      struct stat opened {}, expected {};
      if (fstat(fd, &opened) != 0 || stat((base_ + "/" + c.lands).c_str(), &expected) != 0 ||
          opened.st_ino != expected.st_ino) {
        wrong += std::string("did not open ") + c.lands;
      }
    }
    if (fd >= 0) close(fd);
    if (fs::exists(base_ + "/new_out")) wrong += "made a file outside";
    return wrong;
  }

  std::string base_;
  int root_ = -1;
};

TEST_F(Beneath, TheKernelAndTheWalkAgreeOnEveryPath) {
  for (Opener opener : {&plat_openat_beneath, &plat_walk_beneath}) {
    for (const Case& c : CASES) {
      SCOPED_TRACE(std::string(opener == &plat_walk_beneath ? "walk " : "kernel ") + c.path);
      EXPECT_EQ(run(c, opener), "");
    }
  }
}

// A filter that answers every openat2 call with `error`, as a sandbox does; for the
// rest of this process.
bool refuse_openat2(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(Beneath, WithoutOpenat2TheWalkOpensAlike) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    EXPECT_EXIT(
        {
          if (!refuse_openat2(error)) _exit(100);
          if (syscall(SYS_openat2, root_, "file", nullptr, 0) != -1 || errno != error) _exit(101);  // it is refused
          int wrong = 0;
          for (const Case& c : CASES) {
            std::string what = run(c, &plat_openat_beneath);
            if (!what.empty()) std::fprintf(stderr, "%s: %s\n", c.path, what.c_str());
            wrong += !what.empty();
          }
          _exit(wrong);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
