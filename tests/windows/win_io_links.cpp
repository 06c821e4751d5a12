// The IO service's writes on Windows against links made on the host's side, which a
// Windows program cannot make here: run by io_links_test.sh in the working folder it
// prepares (the layout is told there). Each case is the simulated firmware opening a
// name, writing "Z" and closing it, over the simulator's named-pipe boards; the script
// checks standard error (the refusal lines) and the files outside.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "check.h"
#include "link/usb_link.h"
#include "sim/core/host_io.h"
#include "usbio/io_service.h"
#include "win_bench.h"

namespace {

using sim::HostIo;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  std::uint32_t handle = 0;
  std::int32_t wrote = 0;
};

// One service run in which the firmware opens `name` with `mode`, writes "Z" and closes it.
Outcome open_and_write(const std::string& name, std::uint32_t mode) {
  wincheck::WinBench bench;
  CHECK(bench.started());
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  Outcome outcome;
  if (!CHECK_EQ(open_board(false), 1)) return outcome;
  bench.simulator().board(0).set_usbio_program([&](sim::HostLink& link) {
    HostIo io(link);
    outcome.handle = io.open(name, mode);
    outcome.wrote = io.write(outcome.handle, "Z");
    io.close(outcome.handle);
    io.stop();
  });
  CHECK_EQ(io_service(true), 0u);
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
  std::fflush(stderr);
  return outcome;
}

// Names that lead out, or to a file with another name: refused in every writing mode
// (those of a missing file in the modes that create it), one refusal line each on
// standard error, in this order.
WIN_TEST(LinksThatLeadOutAreNotWrittenThrough) {
  const char* existing[] = {"victim_link", "chain", "out_link/victim", "data/out/victim", "hard", "pair_a"};
  const char* missing[] = {"dangling", "data/out/new", "out_link/new"};
  auto refused = [](const char* name, std::uint32_t mode) {
    Outcome outcome = open_and_write(name, mode);
    if (!CHECK_EQ(outcome.handle, 0u) || !CHECK_EQ(outcome.wrote, -1)) std::printf("  name: %s\n", name);
  };
  for (const char* name : existing) {
    for (std::uint32_t mode : {HostIo::WRITE_TEXT, HostIo::APPEND_TEXT, HostIo::UPDATE_TEXT}) refused(name, mode);
  }
  for (const char* name : missing) {
    for (std::uint32_t mode : {HostIo::WRITE_TEXT, HostIo::APPEND_TEXT}) refused(name, mode);
  }
  CHECK_EQ(read_all("../outside/victim"), "precious");
  CHECK_EQ(read_all("../outside/twin"), "precious");
  CHECK_EQ(read_all("pair_b"), "precious");
  CHECK(GetFileAttributesA("../outside/new") == INVALID_FILE_ATTRIBUTES);
}

// Links that stay inside are written through.
WIN_TEST(LinksThatStayInsideAreWrittenThrough) {
  struct Case {
    const char* name;
    const char* file;  // where the write lands
  } cases[] = {{"inner_link", "kept"}, {"data_link/new.txt", "data/new.txt"}, {"new.txt", "new.txt"}};
  for (const Case& c : cases) {
    Outcome outcome = open_and_write(c.name, HostIo::WRITE_BINARY);
    if (!CHECK(outcome.handle != 0) || !CHECK_EQ(outcome.wrote, 1)) std::printf("  name: %s\n", c.name);
    CHECK_EQ(read_all(c.file), "Z");
  }
}

}  // namespace

int main(int argc, char** argv) { return wincheck::run_all(argc, argv); }
