/*
 * Runs a child with its three standard streams on temporary files and reads the two output files
 * back once it has ended. With files instead of pipes, a child that writes a lot to both streams
 * cannot stall while the parent sits in waitpid. The process ID and a counter keep the file names
 * of separate runs apart.
 */
#include "support/stderr_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

SplitRun run_split(const std::vector<std::string>& argv, const std::string& input,
                   const std::map<std::string, std::string>& env, void (*before_exec)()) {
  static int counter = 0;
  std::string base = (std::filesystem::temp_directory_path() /
                      ("split." + std::to_string(getpid()) + "." + std::to_string(counter++)))
                         .string();
  const std::string paths[] = {base + ".in", base + ".out", base + ".err"};
  // The unnamed stream closes at the end of this statement, so the input is complete on disk
  // before the fork.
  std::ofstream(paths[0]) << input;
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd) {
      int file = open(paths[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, fd);
      close(file);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) unsetenv(name.c_str()); else setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (before_exec != nullptr) before_exec();
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stream buffers the child
    // copied from the parent.
    _exit(127);
  }
  SplitRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = slurp(paths[1]);
  run.error = slurp(paths[2]);
  for (const std::string& path : paths) std::filesystem::remove(path);
  return run;
}

}  // namespace testsupport
