// The instrument creates and writes host files only inside the IO root (the working
// folder unless BENCHSOURCE_IO_ROOT names another; "/" lifts the limit): a board whose
// firmware asks for files outside it, through an absolute name, a ".." or a symbolic
// link, or a file that has another hard link, gets the answer of a failed open, the
// host prints one line on standard error, and the file on disk is untouched. Reads open
// as they always did. Only regular files open: a FIFO, a device, a socket or a folder
// named by the instrument is answered as a failed open at once, whatever the mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "usbio_harness.h"

namespace {

using namespace usbiotest;
using sim::HostIo;
using sim::HostLink;
namespace fs = std::filesystem;

const std::string PRECIOUS = "precious\n";

// Standard error into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(fs::temp_directory_path() / ("stderr." + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StderrCapture() { finish(); }
  std::string finish() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    text_ = read_file(path_);
    fs::remove(path_);
    return text_;
  }

 private:
  std::string path_;
  int saved_ = -1;
  std::string text_;
};

// base/work is the working folder; base/outside holds a file that must stay as it is.
// Links in work: out_link -> ../outside, victim_link -> ../outside/victim, dangling ->
// ../outside/new, inner_link -> kept (a file of work), data/out -> ../../outside (a
// folder link in the middle of a path), absolute -> the victim by its absolute name,
// chain -> victim_link, abs_dangling -> base/outside/new, data_link -> data, inner_chain
// -> inner_link; hard is a hard link to base/outside/twin, pair_a and pair_b two names
// of one file of work.
class WriteRootTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ioroot.XXXXXX").string();
    base_ = fs::canonical(mkdtemp(pattern.data())).string();
    fs::create_directories(base_ + "/work/data");
    fs::create_directories(base_ + "/outside");
    write_file(victim(), PRECIOUS);
    write_file(base_ + "/work/kept", "kept\n");
    fs::create_directory_symlink("../outside", base_ + "/work/out_link");
    fs::create_symlink("../outside/victim", base_ + "/work/victim_link");
    fs::create_symlink("../outside/new", base_ + "/work/dangling");
    fs::create_symlink("kept", base_ + "/work/inner_link");
    fs::create_directory_symlink("../../outside", base_ + "/work/data/out");
    fs::create_symlink(victim(), base_ + "/work/absolute");
    fs::create_symlink("victim_link", base_ + "/work/chain");
    fs::create_symlink(base_ + "/outside/new", base_ + "/work/abs_dangling");
    fs::create_directory_symlink("data", base_ + "/work/data_link");
    fs::create_symlink("inner_link", base_ + "/work/inner_chain");
    write_file(twin(), PRECIOUS);
    fs::create_hard_link(twin(), base_ + "/work/hard");
    write_file(base_ + "/work/pair_a", PRECIOUS);
    fs::create_hard_link(base_ + "/work/pair_a", base_ + "/work/pair_b");
    saved_ = fs::current_path();
    fs::current_path(base_ + "/work");
    unsetenv("BENCHSOURCE_IO_ROOT");
  }
  void TearDown() override {
    fs::current_path(saved_);
    unsetenv("BENCHSOURCE_IO_ROOT");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  std::string victim() const { return base_ + "/outside/victim"; }
  std::string twin() const { return base_ + "/outside/twin"; }

  struct Outcome {
    std::uint32_t handle;  // 0: the open failed
    std::int32_t wrote;
    std::string output;    // standard output
    std::string errors;    // standard error
  };
  // The firmware opens `name` with `mode`, writes "Z" and closes it.
  Outcome open_and_write(const std::string& name, std::uint32_t mode) {
    ServiceBench bench;
    Outcome outcome{};
    StderrCapture errors;
    outcome.output = bench.serve([&](HostLink& link) {
      HostIo io(link);
      outcome.handle = io.open(name, mode);
      outcome.wrote = io.write(outcome.handle, "Z");
      io.close(outcome.handle);
      io.stop();
    });
    outcome.errors = errors.finish();
    return outcome;
  }

  std::string base_;
  fs::path saved_;
};

std::string refusal(const std::string& name, const std::string& where = "the working folder") {
  return "USBIO: refused to open \"" + name + "\" for writing: outside " + where + " (BENCHSOURCE_IO_ROOT)\n";
}

TEST_F(WriteRootTest, WritesThatLeadOutAreRefusedAndTheFileIsUntouched) {
  const std::uint32_t writing_modes[] = {HostIo::WRITE_TEXT,  HostIo::WRITE_BINARY,       HostIo::WRITE_UPDATE_TEXT,
                                         HostIo::APPEND_TEXT, HostIo::APPEND_UPDATE_TEXT, HostIo::UPDATE_TEXT,
                                         0x0001};  // an unknown mode word opens as "r+"
  const std::vector<std::string> names = {victim(),       "../outside/victim", "data/../../outside/victim",
                                          "out_link/victim", "victim_link",      "data/out/victim",
                                          "absolute",        "chain",            "hard",
                                          "data_link/../hard", "pair_a"};  // pair_a: its other name is inside
  for (const std::string& name : names) {
    for (std::uint32_t mode : writing_modes) {
      SCOPED_TRACE(name + " mode " + std::to_string(mode));
      Outcome outcome = open_and_write(name, mode);
      EXPECT_EQ(outcome.handle, 0u);
      EXPECT_EQ(outcome.wrote, -1);
      EXPECT_EQ(outcome.output, START_LINE);  // as for any open that fails
      EXPECT_EQ(outcome.errors, refusal(name));
      EXPECT_EQ(read_file(victim()), PRECIOUS);
      EXPECT_EQ(read_file(twin()), PRECIOUS);
      EXPECT_EQ(read_file("pair_b"), PRECIOUS);
    }
  }
  // Nothing is created outside either, through a name or a dangling link.
  for (const std::string& name : {std::string("../outside/new"), std::string("dangling"), std::string("abs_dangling"),
                                  std::string("data/out/new"), std::string("out_link/new")}) {
    SCOPED_TRACE(name);
    Outcome outcome = open_and_write(name, HostIo::WRITE_TEXT);
    EXPECT_EQ(outcome.handle, 0u);
    EXPECT_EQ(outcome.errors, refusal(name));
    EXPECT_FALSE(fs::exists(base_ + "/outside/new"));
  }
}

TEST_F(WriteRootTest, WritesInsideTheWorkingFolderTreeGoAhead) {
  struct Case {
    std::string name;
    std::string file;  // where the write lands
    std::string written;
  } cases[] = {
      {"new.txt", "new.txt", "Z"},
      {"data/../data/new.txt", "data/new.txt", "Z"},
      {base_ + "/work/absolute.txt", "absolute.txt", "Z"},
      {"inner_link", "kept", "Z"},  // a link that stays inside
      {"inner_chain", "kept", "Z"},
      {"data_link/new.txt", "data/new.txt", "Z"},
      {"data_link/../new.txt", "new.txt", "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = open_and_write(c.name, HostIo::WRITE_TEXT);
    EXPECT_NE(outcome.handle, 0u);
    EXPECT_EQ(outcome.wrote, 1);
    EXPECT_EQ(outcome.output, START_LINE);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(read_file(c.file), c.written);
  }
  EXPECT_TRUE(fs::is_symlink("inner_link"));
  EXPECT_EQ(read_file(victim()), PRECIOUS);
}

// A FIFO's open waits for its other end and its reads for data, a device's may never
// end: the instrument gets a failed open at once for anything but a regular file, with
// or without the limit, whatever the mode, and nothing reaches it (the suite's time-out
// bounds a run that would hang).
TEST_F(WriteRootTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(mkfifo("held_fifo", 0600), 0);
  int reader = open("held_fifo", O_RDONLY | O_NONBLOCK);  // an open for writing would find its peer
  ASSERT_GE(reader, 0);
  fs::create_symlink("fifo", "fifo_link");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::uint32_t modes[] = {HostIo::READ_TEXT,   HostIo::READ_BINARY,        HostIo::UPDATE_TEXT,
                                 HostIo::WRITE_TEXT,  HostIo::WRITE_UPDATE_TEXT,  HostIo::WRITE_BINARY,
                                 HostIo::APPEND_TEXT, HostIo::APPEND_UPDATE_TEXT};
  struct Case {
    const char* root;  // the setting, nullptr when unset
    std::string name;
  } cases[] = {
      {nullptr, "fifo"}, {nullptr, "held_fifo"}, {nullptr, "fifo_link"}, {nullptr, "socket"}, {nullptr, "data"},
      {"/", "fifo"},     {"/", "held_fifo"},     {"/", "socket"},        {"/", "data"},       {"/", "/dev/null"},
  };
  for (const Case& c : cases) {
    if (c.root != nullptr) setenv("BENCHSOURCE_IO_ROOT", c.root, 1);
    for (std::uint32_t mode : modes) {
      SCOPED_TRACE(c.name + " mode " + std::to_string(mode) + (c.root != nullptr ? " root /" : ""));
      Outcome outcome = open_and_write(c.name, mode);
      EXPECT_EQ(outcome.handle, 0u);
      EXPECT_EQ(outcome.wrote, -1);
      EXPECT_EQ(outcome.output, START_LINE);  // as for any open that fails
      EXPECT_EQ(outcome.errors, "");
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0);  // nothing was written into the FIFO
    }
    unsetenv("BENCHSOURCE_IO_ROOT");
  }
  close(listener);
  close(reader);
}

TEST_F(WriteRootTest, ReadsOpenAnywhereAsBefore) {
  ServiceBench bench;
  std::string data;
  std::string errors_text;
  StderrCapture errors;
  EXPECT_EQ(bench.serve([&](HostLink& link) {
    HostIo io(link);
    std::uint32_t handle = io.open(victim(), HostIo::READ_BINARY);
    io.read(handle, 100, data);
    io.close(handle);
    io.stop();
  }),
            START_LINE);
  EXPECT_EQ(errors.finish(), "");
  EXPECT_EQ(data, PRECIOUS);
}

TEST_F(WriteRootTest, TheSettingNamesAnotherRootOrLiftsTheLimit) {
  setenv("BENCHSOURCE_IO_ROOT", (base_ + "/outside").c_str(), 1);
  Outcome outside = open_and_write("../outside/victim", HostIo::APPEND_TEXT);
  EXPECT_NE(outside.handle, 0u);
  EXPECT_EQ(outside.errors, "");
  EXPECT_EQ(read_file(victim()), PRECIOUS + "Z");
  Outcome work = open_and_write("new.txt", HostIo::WRITE_TEXT);
  EXPECT_EQ(work.handle, 0u);
  EXPECT_EQ(work.errors, refusal("new.txt", base_ + "/outside"));
  EXPECT_FALSE(fs::exists("new.txt"));

  setenv("BENCHSOURCE_IO_ROOT", "/", 1);
  Outcome anywhere = open_and_write("victim_link", HostIo::WRITE_TEXT);
  EXPECT_NE(anywhere.handle, 0u);
  EXPECT_EQ(anywhere.errors, "");
  EXPECT_EQ(read_file(victim()), "Z");
}

TEST_F(WriteRootTest, TheRefusedNameIsPrintedOnOneLineWhateverItHolds) {
  std::string name = "../outside/\x1b[2J\"odd\"\\\nname";
  Outcome outcome = open_and_write(name, HostIo::WRITE_TEXT);
  EXPECT_EQ(outcome.handle, 0u);
  EXPECT_EQ(outcome.errors, refusal("../outside/\\x1b[2J\\x22odd\\x22\\x5c\\x0aname"));
}

}  // namespace
