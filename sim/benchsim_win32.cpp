// benchsim for Windows: plays the boards (as named pipes) and the meter. With
// "-- COMMAND" it runs COMMAND against them and exits with its status; without, it
// serves until stopped with Ctrl+C.
#include <windows.h>

#include <cstdio>
#include <string>

#include "sim/benchsim_main.h"
#include "sim/windows_command_line.h"

namespace {

HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_event);
  return TRUE;  // a running command gets the same event from the console and ends itself
}

int run_command(char** command, const std::map<std::string, std::string>& environment) {
  for (const auto& [name, value] : environment) SetEnvironmentVariableA(name.c_str(), value.c_str());
  std::string line;
  for (char** argument = command; *argument != nullptr; ++argument) {
    line += (line.empty() ? "" : " ") + quote_windows_argument(*argument);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "benchsim: cannot run '%s' (error %lu)\n", command[0], GetLastError());
    return 127;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

void watch_for_stop() {
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void print_setting(const std::string& name, const std::string& value) {
  std::printf("set %s=%s\n", name.c_str(), value.c_str());
}

void wait_for_stop() { WaitForSingleObject(stop_event, INFINITE); }

}  // namespace

int main(int argc, char** argv) {
  return sim::benchsim_main(argc, argv, {watch_for_stop, run_command, print_setting, wait_for_stop});
}
