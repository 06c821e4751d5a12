// The NI-488.2 library GPIB-32.DLL, loaded by full path: the file BENCHSOURCE_GPIB_LIBRARY
// names (a relative name is taken from the current folder), otherwise the one the
// driver installs in the system folder. Never by bare name, so that a GPIB-32.DLL left
// in the program's folder, the current folder or on PATH is not the one loaded. It
// exports its status variables as user_ibsta, user_iberr and user_ibcntl. A failed load
// or lookup leaves GetLastError's code in ibcntl.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gpib_library.h"
#include "platform/settings.h"

namespace {

constexpr const char* LIBRARY_NAME = "GPIB-32.DLL";
// The library's own dependencies come from its folder and the system folder only.
constexpr DWORD SEARCH_FLAGS = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
std::atomic_flag load_hint_given;

HMODULE module_of(PlatGpibLibrary library) { return static_cast<HMODULE>(library); }

// The library BENCHSOURCE_GPIB_LIBRARY names; nullptr when it is unset or empty.
const char* named_library() {
  const char* named = std::getenv(GPIB_LIBRARY_VARIABLE);
  return named != nullptr && *named != '\0' ? named : nullptr;
}

// The full path to load; empty when it cannot be made.
std::string library_path() {
  char path[MAX_PATH];
  if (const char* named = named_library()) {
    DWORD length = GetFullPathNameA(named, sizeof path, path, nullptr);
    return length > 0 && length < sizeof path ? std::string(path) : std::string();
  }
  UINT length = GetSystemDirectoryA(path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path) + "\\" + LIBRARY_NAME : std::string();
}

HMODULE load(const std::string& path) {
  if (path.empty()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, SEARCH_FLAGS);
  // Systems without the search flags refuse them; the classic flag then still starts
  // the dependencies' search in the library's folder.
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

// The system's text for a Windows error code, without its line end.
std::string error_text(DWORD error) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                sizeof text, nullptr);
  std::string reason = "error " + std::to_string(error);
  std::string message(text, length);
  message.erase(message.find_last_not_of(" \r\n") + 1);
  return message.empty() ? reason : reason + ": " + message;
}

// One line on standard error, once per process; the load's error code survives it.
void print_load_hint(const std::string& path, DWORD error) {
  if (!load_hint_given.test_and_set()) {
    const char* named = named_library();
    std::fprintf(stderr,
                 "benchsource: GPIB library '%s' not loaded (%s); install the GPIB driver, which puts %s in the "
                 "system folder, or set %s to the NI-488.2 library's path\n",
                 !path.empty() ? path.c_str() : named != nullptr ? named : LIBRARY_NAME, error_text(error).c_str(),
                 LIBRARY_NAME, GPIB_LIBRARY_VARIABLE);
  }
  SetLastError(error);
}

}  // namespace

PlatGpibLibrary plat_gpib_open() {
  const std::string path = library_path();
  HMODULE module = load(path);
  if (module == nullptr) print_load_hint(path, GetLastError());
  return module;
}

const char* plat_gpib_library_name() {
  const char* named = named_library();
  return named != nullptr ? named : LIBRARY_NAME;
}

void plat_gpib_close(PlatGpibLibrary library) { FreeLibrary(module_of(library)); }

void* plat_gpib_find_variable(PlatGpibLibrary library, const char*, const char* user_name) {
  return reinterpret_cast<void*>(GetProcAddress(module_of(library), user_name));
}

void* plat_gpib_find_function(PlatGpibLibrary library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module_of(library), name));
}

long plat_gpib_load_error() { return static_cast<long>(GetLastError()); }
long plat_gpib_lookup_error() { return static_cast<long>(GetLastError()); }
