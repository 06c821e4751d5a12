// Runs a program as a user would and collects its standard output and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;     // exit status; 128 + signal when killed
  std::string output;  // standard output
};

// Runs `argv` with `input` on standard input (closed when empty) and the extra
// environment `env`. Standard error is passed through.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::map<std::string, std::string>& env = {});

// benchsim [sim_options] -- benchtool [tool_args]
ProcessResult run_benchtool(const std::string& sim_options, const std::string& tool_args,
                            const std::string& input = "");

}  // namespace testsupport
