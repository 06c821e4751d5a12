// The GPIB library, loaded with dlopen on the first call. It is kept only when it
// exports all three status variables (ibsta, iberr, ibcntl, or their user_ names);
// each entry point is looked up once and remembered for as long as the library stays.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

#include "platform/gpib.h"

int ibsta = 0;
int iberr = 0;
long ibcntl = 0;

namespace {

constexpr const char* LIBRARY_VARIABLE = "BENCHSOURCE_GPIB_LIBRARY";
constexpr const char* DEFAULT_LIBRARY = "libgpib.so.0";

// Codes left in ibcntl when the call could not be made.
constexpr long LOAD_FAILED = ENOENT;    // the library could not be loaded
constexpr long LOOKUP_FAILED = ENOSYS;  // the library lacks a variable or an entry point

struct Library {
  void* handle = nullptr;
  const volatile int* ibsta = nullptr;
  const volatile int* iberr = nullptr;
  const volatile long* ibcntl = nullptr;
};

Library library;

using IbdevFunction = int (*)(int, int, int, int, int, int);
using IbclrFunction = int (*)(int);
using IbwrtFunction = int (*)(int, const void*, long);
using IbrdFunction = int (*)(int, void*, long);
using IbonlFunction = int (*)(int, int);

IbdevFunction ibdev_entry = nullptr;
IbclrFunction ibclr_entry = nullptr;
IbwrtFunction ibwrt_entry = nullptr;
IbrdFunction ibrd_entry = nullptr;
IbonlFunction ibonl_entry = nullptr;

void* find_variable(void* handle, const char* name, const char* user_name) {
  void* address = dlsym(handle, name);
  return address != nullptr ? address : dlsym(handle, user_name);
}

void call_failed(long code) {
  ibsta = GPIB_ERR;
  iberr = 0;  // EDVR
  ibcntl = code;
}

bool load_library() {
  if (library.handle != nullptr) return true;
  const char* name = std::getenv(LIBRARY_VARIABLE);
  if (name == nullptr || *name == '\0') name = DEFAULT_LIBRARY;
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    call_failed(LOAD_FAILED);
    return false;
  }
  void* status = find_variable(handle, "ibsta", "user_ibsta");
  void* error = find_variable(handle, "iberr", "user_iberr");
  void* count = find_variable(handle, "ibcntl", "user_ibcntl");
  if (status == nullptr || error == nullptr || count == nullptr) {
    dlclose(handle);
    call_failed(LOOKUP_FAILED);
    return false;
  }
  library.handle = handle;
  library.ibsta = static_cast<const volatile int*>(status);
  library.iberr = static_cast<const volatile int*>(error);
  library.ibcntl = static_cast<const volatile long*>(count);
  return true;
}

// The entry point `name`, loading the library first; nullptr (status set) when missing.
template <typename Function>
Function entry_point(Function& slot, const char* name) {
  if (!load_library()) return nullptr;
  if (slot == nullptr) {
    slot = reinterpret_cast<Function>(dlsym(library.handle, name));
    if (slot == nullptr) call_failed(LOOKUP_FAILED);
  }
  return slot;
}

void copy_status() {
  ibsta = *library.ibsta;
  iberr = *library.iberr;
  ibcntl = *library.ibcntl;
}

}  // namespace

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  IbdevFunction function = entry_point(ibdev_entry, "ibdev");
  if (function == nullptr) return -1;
  int ud = function(board, pad, sad, tmo, eot, eos);
  copy_status();
  return ud;
}

int ibclr(int ud) {
  IbclrFunction function = entry_point(ibclr_entry, "ibclr");
  if (function == nullptr) return ibsta;
  int result = function(ud);
  copy_status();
  return result;
}

int ibwrt(int ud, const void* buffer, long count) {
  IbwrtFunction function = entry_point(ibwrt_entry, "ibwrt");
  if (function == nullptr) return ibsta;
  int result = function(ud, buffer, count);
  copy_status();
  return result;
}

int ibrd(int ud, void* buffer, long count) {
  IbrdFunction function = entry_point(ibrd_entry, "ibrd");
  if (function == nullptr) return ibsta;
  int result = function(ud, buffer, count);
  copy_status();
  return result;
}

int ibonl(int ud, int v) {
  IbonlFunction function = entry_point(ibonl_entry, "ibonl");
  if (function == nullptr) return ibsta;
  int result = function(ud, v);
  copy_status();
  return result;
}
