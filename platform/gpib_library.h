// What the GPIB calls (platform/common/gpib_loader.cpp) need from the operating
// system: open the GPIB library, find a symbol in it, close it, and the code
// of a failed load or lookup. One implementation per platform.
#pragma once

// The entry points' calling convention: the 32-bit Windows library uses __stdcall.
#ifdef _WIN32
#define PLAT_GPIB_CALL __stdcall
#else
#define PLAT_GPIB_CALL
#endif

using PlatGpibLibrary = void*;

// The GPIB library named by BENCHSOURCE_GPIB_LIBRARY, by default POSIX's libgpib.so.0
// (found on the loader's path) or Windows' GPIB-32.DLL from the system folder only;
// nullptr, with a hint on standard error, when it cannot be loaded.
PlatGpibLibrary plat_gpib_open();
// The library plat_gpib_open loads, as a person names it: the setting's value, or the
// default's name.
const char* plat_gpib_library_name();
void plat_gpib_close(PlatGpibLibrary library);

// The status variable `name` or its `user_name` (Windows exports only the user_
// names); nullptr when missing.
void* plat_gpib_find_variable(PlatGpibLibrary library, const char* name, const char* user_name);

// The entry point `name` as a plain address; nullptr when missing.
void* plat_gpib_find_function(PlatGpibLibrary library, const char* name);

// The code left in ibcntl when the library could not be loaded, or a variable or an
// entry point is missing; read right after the failing call.
long plat_gpib_load_error();
long plat_gpib_lookup_error();
