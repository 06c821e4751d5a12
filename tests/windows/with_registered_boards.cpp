// with_registered_boards -- COMMAND [ARGS...]: run as benchsim's command, registers the
// simulator's boards (named in the virtual-boards variable) as devices of the driver's
// interface class, removes the variable so that COMMAND lists the boards through
// SetupAPI, runs COMMAND with this program's standard handles, removes the devices again
// and exits with COMMAND's status (125 when the boards could not be registered).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.h"
#include "registered_boards.h"

namespace {

// The command line after "--", as this program was given it: the program name is
// quoted or ends at the first blank, as Windows reads it.
const char* command_after_separator(const char* line) {
  if (*line == '"') {
    line = std::strchr(line + 1, '"');
    if (line == nullptr) return nullptr;
    ++line;
  }
  while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  while (*line == ' ' || *line == '\t') ++line;
  if (std::strncmp(line, "--", 2) != 0 || (line[2] != ' ' && line[2] != '\t')) return nullptr;
  line += 2;
  while (*line == ' ' || *line == '\t') ++line;
  return *line == '\0' ? nullptr : line;
}

int run(const char* command) {
  std::string line = command;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "with_registered_boards: cannot run %s (error %lu)\n", command, GetLastError());
    return 127;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int main() {
  const char* command = command_after_separator(GetCommandLineA());
  const char* boards = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  if (command == nullptr || boards == nullptr) {
    std::fprintf(stderr, "usage: with_registered_boards -- COMMAND [ARGS...], with the simulator's boards named\n");
    return 2;
  }
  wincheck::RegisteredBoards registered(boards);
  if (!registered.ok()) {
    std::fprintf(stderr, "with_registered_boards: cannot register the boards (error %lu)\n", GetLastError());
    return 125;
  }
  SetEnvironmentVariableA(VIRTUAL_BOARDS_VARIABLE, nullptr);
  return run(command);
}
