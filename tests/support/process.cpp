/*
 * Runs a program to its end and returns its exit status and standard output. Input and output go
 * through temporary files rather than pipes, so the child can't block on a full pipe while the
 * parent waits. The benchtool helper only builds a command line, with the simulator wrapping the
 * tool, and passes it on.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/sim_fixture.h"

namespace testsupport {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env) {
  static int counter = 0;
  std::string base = (std::filesystem::temp_directory_path() /
                      ("proc." + std::to_string(getpid()) + "." + std::to_string(counter++)))
                         .string();
  std::string in_path = base + ".in";
  std::string out_path = base + ".out";
  // The unnamed stream closes at the end of this statement, so the input is fully written before
  // the fork.
  std::ofstream(in_path) << input;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(in);
    close(out);
    // Set in the child only; the test's own environment stays unchanged.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails.
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream out(out_path);
  std::stringstream text;
  text << out.rdbuf();
  result.output = text.str();
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  return result;
}

ProcessResult run_benchtool(const std::string& sim_options, const std::string& tool_args, const std::string& input) {
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : split_words(sim_options)) argv.push_back(word);
  argv.push_back("--");
  argv.push_back(BENCHTOOL_PATH);
  for (const std::string& word : split_words(tool_args)) argv.push_back(word);
  return run_process(argv, input);
}

}  // namespace testsupport
