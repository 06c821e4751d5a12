// benchsim: plays the boards and the meter. With "-- COMMAND" it runs COMMAND against
// them and exits with its status; without, it serves until stopped.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim/simulator.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile pid_t child = -1;

void on_signal(int signal_number) {
  stop_requested = 1;
  if (child > 0) kill(child, signal_number);
}

int run_command(char** command, const std::map<std::string, std::string>& environment) {
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("benchsim: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(command[0], command);
    std::fprintf(stderr, "benchsim: cannot run '%s'\n", command[0]);
    _exit(127);
  }
  child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions options;
  int next = argc;
  if (!options.parse(argc, argv, &next)) return 2;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  sim::Simulator simulator(options);
  if (!simulator.start()) return 2;
  int result = 0;
  if (next < argc) {
    result = run_command(argv + next, simulator.environment());
    simulator.drain(std::chrono::seconds(2));
  } else {
    for (const auto& [name, value] : simulator.environment()) std::printf("export %s='%s'\n", name.c_str(), value.c_str());
    std::fflush(stdout);
    while (stop_requested == 0) pause();
  }
  simulator.stop();
  return result;
}
