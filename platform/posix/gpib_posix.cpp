// The GPIB library through dlopen: the one named by BENCHSOURCE_GPIB_LIBRARY, by
// default libgpib.so.0. Its status variables are found under their plain names or
// their user_ names.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

#include "platform/gpib_library.h"
#include "platform/posix/stderr_hint.h"
#include "platform/settings.h"

namespace {

constexpr const char* DEFAULT_LIBRARY = "libgpib.so.0";
std::atomic_flag load_hint_given;

}  // namespace

const char* plat_gpib_library_name() {
  const char* name = std::getenv(GPIB_LIBRARY_VARIABLE);
  return name != nullptr && *name != '\0' ? name : DEFAULT_LIBRARY;
}

PlatGpibLibrary plat_gpib_open() {
  const char* name = plat_gpib_library_name();
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    print_hint_once(load_hint_given,
                    "GPIB library '%s' not loaded (%s); install the GPIB driver's user library or set %s "
                    "to the NI-488.2 library's path",
                    name, reason != nullptr ? reason : "no reason given", GPIB_LIBRARY_VARIABLE);
  }
  return library;
}

void plat_gpib_close(PlatGpibLibrary library) { dlclose(library); }

void* plat_gpib_find_variable(PlatGpibLibrary library, const char* name, const char* user_name) {
  void* address = dlsym(library, name);
  return address != nullptr ? address : dlsym(library, user_name);
}

void* plat_gpib_find_function(PlatGpibLibrary library, const char* name) {
  return dlsym(library, name);
}

// dlerror's text carries no code: a fixed one tells the two failures apart.
long plat_gpib_load_error() { return ENOENT; }
long plat_gpib_lookup_error() { return ENOSYS; }
