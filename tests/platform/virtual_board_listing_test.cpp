// The virtual boards' listing as the pipe opens reuse it: a board that loses its
// sockets, and a folder that gains both, show in the next enumeration as in a fresh one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/usb_link.h"
#include "platform/settings.h"

namespace {

class BoardFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (std::filesystem::temp_directory_path() / ("listing." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(root_);
    setenv(VIRTUAL_BOARDS_VARIABLE, root_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    unsetenv(VIRTUAL_BOARDS_VARIABLE);
    std::filesystem::remove_all(root_);
  }
  void plug(const std::string& name) {
    std::filesystem::create_directories(root_ + "/" + name);
    for (const char* pipe : {"PIPE_0x00", "PIPE_0x01"}) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s/%s", root_.c_str(), name.c_str(), pipe);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      sockets_.push_back(fd);
    }
  }
  void unplug(const std::string& name) {
    std::filesystem::remove(root_ + "/" + name + "/PIPE_0x00");
    std::filesystem::remove(root_ + "/" + name + "/PIPE_0x01");
  }
  // The boards' folder names, in enumeration order, as a pipe open reads them.
  std::vector<std::string> boards() {
    std::vector<std::string> names;
    std::int32_t count = count_boards(INTERFACE_GUID);
    for (std::int32_t i = 0; i < count; ++i) {
      PlatDeviceSet* set = plat_device_set_open(INTERFACE_GUID);
      char path[PIPE_NAME_SIZE] = "";
      if (plat_device_set_enum(set, static_cast<std::uint32_t>(i)) == PlatEnumResult::found &&
          plat_device_set_path(set, static_cast<std::uint32_t>(i), path, sizeof path)) {
        names.push_back(std::filesystem::path(path).filename().string());
      }
      plat_device_set_close(set);
    }
    return names;
  }

  std::string root_;
  std::vector<int> sockets_;
};

TEST_F(BoardFolder, ListingFollowsBoardsThatComeAndGo) {
  plug("b");
  plug("c");
  std::filesystem::create_directories(root_ + "/a");  // not a board yet
  EXPECT_EQ(boards(), (std::vector<std::string>{"b", "c"}));
  unplug("b");
  EXPECT_EQ(boards(), (std::vector<std::string>{"c"}));
  plug("a");
  EXPECT_EQ(boards(), (std::vector<std::string>{"a", "c"}));
  plug("d");
  EXPECT_EQ(boards(), (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
