// Transport fuzzing: benchtool's board switches, a scripted diagnostics session (the
// library's calls) and a board switch followed by the diagnostics, each against a
// hostile board that mutates what the simulated board sends. Whatever arrives, a run
// must end within its time-outs (a watchdog kills it otherwise), raise no signal and no
// sanitizer report, and a switch whose reply never fully arrived must not succeed.
// Seeded: the seeds are printed, and HOSTILE_SEED=N runs the same streams again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace {

// Far beyond what a run takes when every exchange fails after its time-out, and the
// bound of the whole test, since the runs go side by side.
constexpr auto WATCHDOG = std::chrono::seconds(40);

// Each session runs this many times, with seeds of its own.
constexpr int ROUNDS = 3;

struct Session {
  const char* args;        // benchtool's command line; IMAGE names a file to download
  const char* input;       // its standard input
  bool fails_when_broken;  // its exit status reports a failed exchange
  // Seconds of silence after which the board unplugs, for sessions that may wait for
  // the instrument without limit (the IO service of serviced commands); 0: never, so a
  // host stuck beyond its time-outs meets the watchdog.
  int idle_unplug_s = 0;
};

const char DIAG_SCRIPT[] = "1\n13,3\n19,0,1.5\n16,4\n23\n99\n";

const Session SESSIONS[] = {
    {"-v", "", true},
    {"-c 512 20", "", true},
    {"-c 4096 5", "", true},
    {"-d 0 4096", "", true},
    {"-s 0 64 7", "", true},
    {"-f IMAGE 0x1000", "", true},
    {"-r", "", false},
    {"-b 0", DIAG_SCRIPT, false, 8},
    {"-v -b 0", DIAG_SCRIPT, false, 8},
};

struct ToolRun {
  std::string name;
  std::string work;  // its files: input, output, errors, the hostile board's log
  pid_t pid = -1;
  int status = -1;
  bool killed = false;
  int input = -1;  // the write end of its standard input
};

std::string work_folder() {
  std::string folder = (std::filesystem::temp_directory_path() / ("hostile." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  return folder;
}

// benchsim -- hostile_board SEED LOG -- benchtool ARGS, in a process group of its own so
// that the watchdog can stop all of it.
// A seed of 0 asks the hostile board for its flood.
ToolRun start(const Session& session, std::uint32_t seed, const std::string& folder, int number) {
  ToolRun run;
  run.name = std::string("benchtool ") + session.args + " (seed " + std::to_string(seed) + ")";
  run.work = folder + "/run" + std::to_string(number);
  // Without a script, standard input stays open until the run ends, as a terminal's
  // would: a loopback then runs its count rather than taking the end of input as a key
  // press.
  int input[2];
  if (pipe(input) != 0) return run;
  std::string mode = seed == 0 ? "flood" : std::to_string(seed);
  std::vector<std::string> argv = {BENCHSIM_PATH, "--", HOSTILE_BOARD_PATH, mode, run.work + ".log"};
  if (session.idle_unplug_s > 0) argv.push_back(std::to_string(session.idle_unplug_s));
  argv.insert(argv.end(), {"--", BENCHTOOL_PATH});
  for (const std::string& word : testsupport::split_words(session.args)) {
    argv.push_back(word == "IMAGE" ? folder + "/image.bin" : word);
  }
  run.pid = fork();
  if (run.pid == 0) {
    setpgid(0, 0);
    close(input[1]);
    int in = input[0];
    int out = open((run.work + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((run.work + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(run.pid, run.pid);
  close(input[0]);
  // A script ends with the end of its input, which ends a diagnostics session however
  // the commands before it fared; it fits the pipe's buffer.
  std::size_t script = std::strlen(session.input);
  if (script > 0 && write(input[1], session.input, script) == static_cast<ssize_t>(script)) {
    close(input[1]);
  } else {
    run.input = input[1];
  }
  return run;
}

// Waits for every run; a run still going at the watchdog's bound is killed.
void finish(std::vector<ToolRun>& runs) {
  auto bound = std::chrono::steady_clock::now() + WATCHDOG;
  for (ToolRun& run : runs) {
    int status = 0;
    while (waitpid(run.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= bound) {
        run.killed = true;
        kill(-run.pid, SIGKILL);
        waitpid(run.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (run.input >= 0) close(run.input);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

std::uint32_t base_seed() {
  const char* chosen = std::getenv("HOSTILE_SEED");
  return chosen != nullptr ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : 20261223u;
}

void judge(const Session& session, const ToolRun& run) {
  std::string errors = testsupport::read_file(run.work + ".err");
  std::string log = testsupport::read_file(run.work + ".log");
  SCOPED_TRACE(run.name + "\nhostile board:\n" + log + "errors:\n" + errors);
  std::printf("%s: exit status %d after %zu mutations%s\n", run.name.c_str(), run.status,
              static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')),
              log.find("broken") != std::string::npos ? ", one of them a reply that never arrived whole" : "");
  EXPECT_FALSE(run.killed) << "still running after " << WATCHDOG.count() << " s";
  if (run.killed) return;
  EXPECT_LT(run.status, 128) << "ended by a signal";
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(errors.find("runtime error"), std::string::npos);
  if (session.fails_when_broken && log.find("broken") != std::string::npos) {
    EXPECT_NE(run.status, 0) << "succeeded although a reply never arrived whole";
  }
}

TEST(HostileTransport, EveryRunEndsInTimeAndNoBrokenExchangeSucceeds) {
  std::uint32_t seed = base_seed();
  std::printf("hostile board seeds %u to %u (HOSTILE_SEED=%u repeats them)\n", seed,
              seed + static_cast<std::uint32_t>(ROUNDS * std::size(SESSIONS)) - 1, seed);
  std::string folder = work_folder();
  std::ofstream image(folder + "/image.bin", std::ios::binary);
  for (int i = 0; i < 20000; ++i) image.put(static_cast<char>(i * 7));
  image.close();
  std::vector<ToolRun> runs;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const Session& session : SESSIONS) {
      runs.push_back(start(session, seed + static_cast<std::uint32_t>(runs.size()), folder, static_cast<int>(runs.size())));
    }
  }
  finish(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) judge(SESSIONS[i % std::size(SESSIONS)], runs[i]);
  if (!HasFailure()) std::filesystem::remove_all(folder);
}

// The IO service waits for requests from a board that sends nothing but zero-length
// frames for two seconds: its retried reads pause, so the process uses a small part of
// the time on the processor rather than all of it.
TEST(HostileTransport, RetriedRequestReadsDoNotSpin) {
  std::string folder = work_folder();
  ToolRun run = start({"-u", "", false}, 0, folder, 100);
  std::vector<ToolRun> runs = {run};
  finish(runs);
  run = runs[0];
  std::string log = testsupport::read_file(run.work + ".log");
  ASSERT_FALSE(run.killed) << log;
  std::size_t at = log.find("cpu ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_LT(std::stol(log.substr(at + 4)), 500) << "CPU milliseconds over a two-second flood\n" << log;
  std::filesystem::remove_all(folder);
}

// A board of the test's own behind one read pipe, to show what a read does with a frame
// that stops part way: it fails by its time-out, hands out nothing, and the next read
// delivers the whole frame once the rest has come.
struct Cut {
  std::uint32_t frame;  // the frame's byte count
  std::size_t sent;     // bytes of the stream (count included) before the stall
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.sent << " bytes of a " << cut.frame << "-byte frame"; }

class StalledFrame : public ::testing::TestWithParam<Cut> {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() / ("stall." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder_);
    std::string path = folder_ + "/PIPE_0x00";
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    pipe_ = plat_pipe_open(path.c_str(), true);
    ASSERT_TRUE(plat_handle_is_open(pipe_));
    board_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(board_, 0);
  }
  void TearDown() override {
    if (plat_handle_is_open(pipe_)) plat_pipe_close(pipe_);
    close(board_);
    close(listener_);
    std::filesystem::remove_all(folder_);
  }
  void send(const std::string& bytes) { ASSERT_EQ(write(board_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  PlatIoStatus read(std::string& bytes, std::uint32_t length, std::uint32_t timeout_ms) {
    bytes.assign(length, '\0');
    std::uint32_t moved = 0;
    PlatOverlapped record{};
    record.event = plat_event_create();
    PlatIoStatus status = plat_pipe_read_overlapped(pipe_, bytes.data(), length, &moved, &record, timeout_ms);
    bytes.resize(moved);
    plat_event_close(record.event);
    return status;
  }

  std::string folder_;
  int listener_ = -1;
  int board_ = -1;
  PlatHandle pipe_ = PLAT_INVALID_HANDLE;
};

// A frame and one after it, the first stopping part way until a read has timed out.
TEST_P(StalledFrame, FailsInTimeAndKeepsWhatArrived) {
  Cut cut = GetParam();
  std::string first(cut.frame, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  std::string count = {static_cast<char>(cut.frame & 0xFF), static_cast<char>(cut.frame >> 8 & 0xFF),
                       static_cast<char>(cut.frame >> 16 & 0xFF), static_cast<char>(cut.frame >> 24)};
  std::string stream = count + first + std::string("\x02\0\0\0", 4) + "ok";
  send(stream.substr(0, cut.sent));
  std::string got;
  std::uint32_t length = cut.frame + 40;
  EXPECT_EQ(read(got, length, 100), PlatIoStatus::timed_out);
  EXPECT_EQ(got, "");
  send(stream.substr(cut.sent));
  EXPECT_EQ(read(got, length, 1000), PlatIoStatus::ok);
  EXPECT_EQ(got, first);
  EXPECT_EQ(read(got, length, 1000), PlatIoStatus::ok);
  EXPECT_EQ(got, "ok");
}

// Two bytes of the count, the whole count, the count and ten bytes, all but the last
// byte; and a frame longer than what the pipe keeps ahead of the reads.
INSTANTIATE_TEST_SUITE_P(Cuts, StalledFrame,
                         ::testing::Values(Cut{160, 2}, Cut{160, 4}, Cut{160, 14}, Cut{160, 163},
                                           Cut{20000, 15000}),
                         [](const ::testing::TestParamInfo<Cut>& named) {
                           return "frame" + std::to_string(named.param.frame) + "_sent" + std::to_string(named.param.sent);
                         });

// The rest of a frame longer than the read, kept for the next read, that stops part way.
TEST_F(StalledFrame, KeptRestOfALongerFrameStallsAndResumes) {
  send(std::string("\x0A\0\0\0", 4) + "0123456");
  std::string got;
  EXPECT_EQ(read(got, 4, 1000), PlatIoStatus::ok);
  EXPECT_EQ(got, "0123");
  EXPECT_EQ(read(got, 6, 100), PlatIoStatus::timed_out);
  EXPECT_EQ(got, "");
  send("789");
  EXPECT_EQ(read(got, 6, 1000), PlatIoStatus::ok);
  EXPECT_EQ(got, "456789");
}

}  // namespace
