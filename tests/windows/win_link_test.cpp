// The device link on Windows, through named-pipe boards: the link conformance cases, and
// what only the overlapped transfers show.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "check.h"
#include "conformance/gtest_on_check.h"
#include "conformance/link_back_end.h"
#include "link/usb_link.h"
#include "platform/settings.h"
#include "support/link_pipes.h"
#include "win_bench.h"

namespace {

// The simulator's log, a file of this process's own, removed once the simulator has let
// go of it.
class LogFile {
 public:
  LogFile() {
    static int counter = 0;
    std::string name = "simlog." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
    path_ = (std::filesystem::temp_directory_path() / name).string();
  }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // The simulator writes it as text: CR LF on Windows.
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

class PipeBoards : public conformance::LinkBoards {
 public:
  explicit PipeBoards(const std::string& options) : bench_("--log " + log_.path() + " " + options) {
    CHECK(bench_.started());
  }
  std::string log() const override { return log_.text(); }

 private:
  LogFile log_;  // before bench_, which logs to it until it stops
  wincheck::WinBench bench_;
};

// The variable names a pipe that no board serves.
class NoPipeBoards : public conformance::LinkBoards {
 public:
  NoPipeBoards() { wincheck::set_variable(VIRTUAL_BOARDS_VARIABLE, "\\\\.\\pipe\\benchsource-none\\board0"); }
  ~NoPipeBoards() override { wincheck::set_variable(VIRTUAL_BOARDS_VARIABLE, ""); }
  std::string log() const override { return {}; }
};

class PipeBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return "named_pipes"; }
  std::unique_ptr<conformance::LinkBoards> start(const std::string& options) override {
    return std::make_unique<PipeBoards>(options);
  }
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override {
    return std::make_unique<NoPipeBoards>();
  }
  // The simulator's named pipes outlive an unplugged board's connections, and the link
  // counts a board whose pipe names exist.
  conformance::UnpluggedCount unplugged_count() const override {
    return conformance::UnpluggedCount::not_while_served;
  }
  // StdoutCapture removes its file while it still has it open, which Windows refuses.
  bool captures_stdout() const override { return false; }
};

}  // namespace

namespace conformance {
LinkBackEnd& back_end() {
  static PipeBackEnd pipes;
  return pipes;
}
}  // namespace conformance

// Each case as a harness case of its own; the pipes are closed after it, as GoogleTest's
// fixture does.
#define LINK_CASE(name)                                 \
  void name##_body();                                   \
  WIN_TEST(name) {                                      \
    name##_body();                                      \
    testsupport::close_pipes();                         \
  }                                                     \
  void name##_body()
#include "conformance/link_cases.h"

// The silent board's read waits out the time-out and leaves no read outstanding on the
// pipe: it ended as cancelled, not as a completed read.
WIN_TEST(TimedOutReadIsCancelled) {
  conformance::SlowSilentBoardTimesOutAfterThreeSecondsAndConsumesNothing_body();
  const auto* native = reinterpret_cast<const OVERLAPPED*>(read_overlapped.native);
  CHECK(HasOverlappedIoCompleted(native));
  CHECK(native->Internal != 0);
  testsupport::close_pipes();
}

int main(int argc, char** argv) { return wincheck::run_all(argc, argv); }
