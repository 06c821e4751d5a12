// What the tests of a stopped run share: benchtool (under benchsim or on its own) started
// in a folder with its input kept open, so that it can be signalled mid-run or at its
// prompt, and the pid of the benchtool that benchsim runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"

extern char** environ;

namespace stoptest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Long enough for any stop to end its process; it only catches a hang.
inline constexpr auto HANG = std::chrono::seconds(10);

// A fresh folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("run_stop." + std::to_string(getpid()) + "." + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A program started in `folder`: standard output to out.txt there, the feed to
// events.jsonl, the store the folder's own, `input` on a standard input that stays open
// (so that a session waits at its prompt rather than quitting), and the stop signals at
// their defaults whatever the test runner ignores.
class Started {
 public:
  Started(const fs::path& folder, const std::vector<std::string>& argv, const std::string& input) : folder_(folder) {
    int input_pipe[2];
    if (pipe2(input_pipe, O_CLOEXEC) != 0) return;
    input_ = input_pipe[1];
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (text.rfind("BENCHSOURCE_RESULTS=", 0) != 0 && text.rfind("BENCHSOURCE_EVENTS=", 0) != 0) {
        environment.push_back(text);
      }
    }
    environment.push_back("BENCHSOURCE_EVENTS=" + (folder_ / "events.jsonl").string());
    std::vector<char*> env;
    for (std::string& text : environment) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(input_pipe[0]);
    (void)!write(input_, input.data(), input.size());
  }
  ~Started() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    if (input_ >= 0) close(input_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& folder() const { return folder_; }
  std::string output() const { return testsupport::read_file((folder_ / "out.txt").string()); }
  std::string feed() const { return testsupport::read_file((folder_ / "events.jsonl").string()); }

  // True once the process has ended; its wait status is then status().
  bool ended() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Waits until it ends, at most `bound`.
  bool wait_end(Clock::duration bound) {
    for (Clock::time_point until = Clock::now() + bound; Clock::now() < until;) {
      if (ended()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended();
  }
  int status() const { return status_; }
  int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// benchsim [sim_options] -- benchtool -b 0
inline std::vector<std::string> under_benchsim(const std::string& sim_options) {
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : testsupport::split_words(sim_options)) argv.push_back(word);
  for (const char* word : {"--", BENCHTOOL_PATH, "-b", "0"}) argv.push_back(word);
  return argv;
}

// The only child of `parent` (benchtool under benchsim); -1 while there is none.
inline pid_t child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// Waits until `ready` is true, at most a minute (a hang catcher).
template <typename Ready>
bool wait_for(Ready ready) {
  for (Clock::time_point until = Clock::now() + std::chrono::minutes(1); Clock::now() < until;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// benchtool under benchsim signalled once `ready` says so, waited for; false when it
// did not end within HANG of the signal.
template <typename Ready>
bool stop_when(Started& session, int signal_number, Ready ready) {
  if (!wait_for([&] { return ready() || session.ended(); }) || session.ended()) return false;
  pid_t tool = child_of(session.pid());
  return tool > 0 && kill(tool, signal_number) == 0 && session.wait_end(HANG);
}

}  // namespace stoptest
