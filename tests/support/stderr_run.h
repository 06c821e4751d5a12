// Runs a program as a user would and keeps its standard output and standard error
// apart, for the checks that advice goes to standard error and leaves the output as it was.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct SplitRun {
  int status = -1;
  std::string output;  // standard output
  std::string error;   // standard error
};

// Runs `argv` with `input` on standard input and `env` set (an empty value unsets);
// `before_exec`, when given, runs in the child just before the program starts.
SplitRun run_split(const std::vector<std::string>& argv, const std::string& input,
                   const std::map<std::string, std::string>& env, void (*before_exec)() = nullptr);

}  // namespace testsupport
