// Opening the instrument again, after a benchtool switch opened its board or after an
// earlier init: the pipes open before are let go, so the process holds one board's
// connections however often it opens one.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "source/bench_source.h"
#include "support/capture.h"
#include "support/link_pipes.h"
#include "support/sim_fixture.h"

namespace {

// The host's connections to board pipes: sockets whose far end is a PIPE_0x socket
// (the simulator's ends of them, in this process too, have no such peer).
std::size_t open_pipes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sun_family == AF_UNIX &&
        std::strstr(peer.sun_path, "/PIPE_0x") != nullptr) {
      ++count;
    }
  }
  return count;
}

// bench_src_init's result, with what it prints kept off the test's output.
unsigned long quiet_init(int id) {
  testsupport::StdoutCapture quiet;
  return bench_src_init(id);
}

TEST(SourceReinit, EveryOpenLetsGoOfTheBoardOpenedBefore) {
  testsupport::SimBench bench("--boards 2 --ids 3,0");
  ASSERT_EQ(testsupport::open_first_board(), 1);  // as a switch before -b does
  EXPECT_EQ(open_pipes(), 2u);
  EXPECT_EQ(quiet_init(0), 0u);
  EXPECT_EQ(open_pipes(), 2u);
  EXPECT_EQ(quiet_init(3), 0u);
  EXPECT_EQ(open_pipes(), 2u);
  EXPECT_EQ(quiet_init(0), 0u);
  EXPECT_EQ(bench_src_close(), 0u);
  EXPECT_EQ(open_pipes(), 0u);
}

}  // namespace
