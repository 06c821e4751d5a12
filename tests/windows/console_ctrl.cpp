// console_ctrl c|break FILE TEXT COUNT -- COMMAND [ARGS...]: runs COMMAND on a console of
// its own and, once FILE holds TEXT COUNT times, sends it Ctrl-C or Ctrl-Break with
// GenerateConsoleCtrlEvent, as the keys at a console do. Ctrl-C goes to every process on
// the console (this one lets it pass); Ctrl-Break to COMMAND's own process group.
// Exits with COMMAND's exit code; 124 when it did not end within a bound after the event
// (it is then ended), 125 when the event could not be sent (the error on standard
// error), 126 when FILE never held the text, 127 when COMMAND could not start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/windows_command_line.h"

namespace {


int count_in_file(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  std::string content;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
  std::fclose(file);
  int count = 0;
  for (std::size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++count;
  return count;
}

int end_it(HANDLE process, int result) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string event = argc > 1 ? argv[1] : "";
  if (argc < 7 || (event != "c" && event != "break") || std::string(argv[5]) != "--") {
    std::fprintf(stderr, "usage: console_ctrl c|break FILE TEXT COUNT -- COMMAND [ARGS...]\n");
    return 2;
  }
  bool ctrl_c = event == "c";
  const char* file = argv[2];
  std::string text = argv[3];
  int count = std::atoi(argv[4]);
  std::string line;
  for (int i = 6; i < argc; ++i) line += (line.empty() ? "" : " ") + quote_windows_argument(argv[i]);

  // The console a program started with redirected handles gets takes no events: a new
  // one does. COMMAND keeps the standard handles this program was given.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  FreeConsole();
  if (!AllocConsole()) std::fprintf(stderr, "console_ctrl: AllocConsole failed (error %lu)\n", GetLastError());
  PROCESS_INFORMATION process{};
  // A new process group takes no Ctrl-C, so only Ctrl-Break is sent to one.
  DWORD flags = ctrl_c ? 0 : CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "console_ctrl: cannot run '%s' (error %lu)\n", argv[6], GetLastError());
    return 127;
  }
  CloseHandle(process.hThread);
  SetConsoleCtrlHandler(nullptr, TRUE);  // after the start: a child would inherit it

  for (DWORD waited = 0; count_in_file(file, text) < count && waited < 120000; waited += 10) {
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  if (count_in_file(file, text) < count) {
    std::fprintf(stderr, "console_ctrl: %s never held '%s' %d times\n", file, text.c_str(), count);
    return end_it(process.hProcess, 126);
  }
  if (!GenerateConsoleCtrlEvent(ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT, ctrl_c ? 0 : process.dwProcessId)) {
    std::fprintf(stderr, "console_ctrl: GenerateConsoleCtrlEvent(%s) failed (error %lu)\n",
                 ctrl_c ? "CTRL_C_EVENT" : "CTRL_BREAK_EVENT", GetLastError());
    return end_it(process.hProcess, 125);
  }
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {  // a hang catcher
    std::fprintf(stderr, "console_ctrl: the command did not end after the event\n");
    return end_it(process.hProcess, 124);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
