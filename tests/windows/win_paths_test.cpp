// Files opened for writing only inside a folder tree, on Windows: names inside open,
// names that lead out (absolute, "..", a device, a second name of a file outside) are
// refused and nothing is written; only disk files open at all.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "check.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

// Checks plat_open_beneath against real folders on disk. A test first builds a Folders, which
// makes base\work the working folder, then passes names to write_z and compares both the returned
// PlatConfinedOpen and the files left behind. The working folder belongs to the whole process, so
// relative names, "." included, hold only while that Folders lives.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// base\work (the root and the working folder) and base\outside\victim.
struct Folders {
  Folders() {
    base = fs::temp_directory_path() / ("winpaths." + std::to_string(GetCurrentProcessId()));
    fs::remove_all(base);
    fs::create_directories(base / "work" / "data");
    fs::create_directories(base / "outside");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a test looks at it.
    std::ofstream(base / "outside" / "victim", std::ios::binary) << "precious";
    saved = fs::current_path();
    fs::current_path(base / "work");
  }
  ~Folders() {
    // Leaving the folder comes first, since Windows does not remove a process's current folder.
    fs::current_path(saved);
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  fs::path base;
  fs::path saved;
};

PlatConfinedOpen write_z(const std::string& root, const std::string& name) {
  std::FILE* stream = nullptr;
  // Mode "w" empties an existing file on opening, so a wrongly opened victim would lose its text
  // even before the "Z".
  PlatConfinedOpen result = plat_open_beneath(root.c_str(), name.c_str(), "w", &stream);
  if (stream != nullptr) {
    std::fputs("Z", stream);
    std::fclose(stream);
  }
  return result;
}

WIN_TEST(NamesInsideTheRootOpen) {
  Folders folders;
  const std::string names[] = {"new.txt", "data\\..\\data\\new.txt", "data/other.txt",
                               (folders.base / "work" / "absolute.txt").string()};
  for (const std::string& name : names) {
    CHECK(write_z(".", name) == PlatConfinedOpen::opened);
  }
  CHECK_EQ(read_all("new.txt"), "Z");
  CHECK_EQ(read_all("data/new.txt"), "Z");
  CHECK_EQ(read_all("data/other.txt"), "Z");
  CHECK_EQ(read_all("absolute.txt"), "Z");
}

WIN_TEST(NamesThatLeadOutAreRefusedAndNothingIsWritten) {
  Folders folders;
  // The third name goes down one folder and up two: work\data, work, base, then outside\victim.
  const std::string names[] = {"..\\outside\\victim", "../outside/victim", "data\\..\\..\\outside\\victim",
                               (folders.base / "outside" / "victim").string(), "..\\outside\\new", "COM1",
                               "\\\\.\\NUL"};
  for (const std::string& name : names) {
    if (!CHECK(write_z(".", name) == PlatConfinedOpen::outside)) std::printf("  name: %s\n", name.c_str());
  }
  CHECK_EQ(read_all(folders.base / "outside" / "victim"), "precious");
  CHECK(!fs::exists(folders.base / "outside" / "new"));
}

// A second name of a file, made here, is refused for writing (its first lies outside);
// the links that only the host's side can make are io_links_test.sh's.
WIN_TEST(AFileWithAnotherNameIsNotWritten) {
  Folders folders;
  CHECK(CreateHardLinkA("hard", (folders.base / "outside" / "victim").string().c_str(), nullptr) != 0);
  CHECK(write_z(".", "hard") == PlatConfinedOpen::outside);
  CHECK_EQ(read_all(folders.base / "outside" / "victim"), "precious");
}

// Only disk files open: the console, a device, a pipe or a folder is answered as not
// opened, in every mode.
WIN_TEST(OnlyRegularFilesOpen) {
  Folders folders;
  std::ofstream("plain.txt") << "plain";
  const std::string names[] = {"CON", "NUL", "\\\\.\\pipe\\benchsource-none", "data", "."};
  for (const char* mode : {"r", "rb", "r+", "w", "a"}) {
    for (const std::string& name : names) {
      std::FILE* stream = nullptr;
      if (!CHECK(plat_open_regular(name.c_str(), mode, &stream) == PlatConfinedOpen::failed) || stream != nullptr) {
        std::printf("  name: %s, mode %s\n", name.c_str(), mode);
      }
    }
    std::FILE* stream = nullptr;
    CHECK(plat_open_regular("plain.txt", mode, &stream) == PlatConfinedOpen::opened);
    if (stream != nullptr) std::fclose(stream);
  }
}

WIN_TEST(AnotherRootAllowsItsOwnTreeOnly) {
  Folders folders;
  std::string root = (folders.base / "outside").string();
  // Names start from the working folder, not from the root: this one becomes base\outside\victim,
  // inside the root, while plain "new.txt" below becomes base\work\new.txt, outside it.
  CHECK(write_z(root, "..\\outside\\victim") == PlatConfinedOpen::opened);
  CHECK_EQ(read_all(folders.base / "outside" / "victim"), "Z");
  CHECK(write_z(root, "new.txt") == PlatConfinedOpen::outside);
  CHECK(!fs::exists("new.txt"));
  CHECK(write_z(".", "missing\\new.txt") == PlatConfinedOpen::failed);  // allowed, but no such folder
}

}  // namespace

int main(int argc, char** argv) { return wincheck::run_all(argc, argv); }
