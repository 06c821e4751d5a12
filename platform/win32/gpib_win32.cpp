// The NI-488.2 library GPIB-32.DLL, loaded by name. It exports its status variables
// as user_ibsta, user_iberr and user_ibcntl. A failed load or lookup leaves
// GetLastError's code in ibcntl.
#include <windows.h>

#include "platform/gpib_library.h"

namespace {

constexpr const char* LIBRARY_NAME = "GPIB-32.DLL";

HMODULE module_of(PlatGpibLibrary library) { return static_cast<HMODULE>(library); }

}  // namespace

PlatGpibLibrary plat_gpib_open() { return LoadLibraryA(LIBRARY_NAME); }

void plat_gpib_close(PlatGpibLibrary library) { FreeLibrary(module_of(library)); }

void* plat_gpib_find_variable(PlatGpibLibrary library, const char*, const char* user_name) {
  return reinterpret_cast<void*>(GetProcAddress(module_of(library), user_name));
}

void* plat_gpib_find_function(PlatGpibLibrary library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module_of(library), name));
}

long plat_gpib_load_error() { return static_cast<long>(GetLastError()); }
long plat_gpib_lookup_error() { return static_cast<long>(GetLastError()); }
