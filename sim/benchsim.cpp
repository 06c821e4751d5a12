// benchsim: plays the boards and the meter. With "-- COMMAND" it runs COMMAND against
// them and exits with its status; without, it serves until stopped.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim/benchsim_main.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
// Stays -1 until the fork has succeeded, which tells the handler that there is no command to pass
// a signal on to.
volatile pid_t child = -1;

void on_signal(int signal_number) {
  stop_requested = 1;
  // A pid of -1 would make kill address every process it may signal, hence the test for a positive
  // one.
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
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
  }
  child = pid;
  int status = 0;
  // A signal caught here can interrupt the wait, so it is repeated until the child is reaped.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a command killed by SIGTERM (15) gives 143.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void watch_for_stop() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
}

void print_setting(const std::string& name, const std::string& value) {
  std::printf("export %s='%s'\n", name.c_str(), value.c_str());
}

void wait_for_stop() {
  while (stop_requested == 0) pause();
}

}  // namespace

int main(int argc, char** argv) {
  return sim::benchsim_main(argc, argv, {watch_for_stop, run_command, print_setting, wait_for_stop});
}
