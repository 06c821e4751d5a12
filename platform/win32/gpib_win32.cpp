// The NI-488.2 library GPIB-32.DLL, loaded by name on the first call. It is kept only
// when it exports all three status variables (user_ibsta, user_iberr, user_ibcntl); each
// entry point is looked up once and remembered. Its functions use the __stdcall
// convention of the 32-bit library. A failed load or lookup leaves GetLastError's code
// in ibcntl.
#include <windows.h>

#include "platform/gpib.h"

int ibsta = 0;
int iberr = 0;
long ibcntl = 0;

namespace {

constexpr const char* LIBRARY_NAME = "GPIB-32.DLL";

struct Library {
  HMODULE handle = nullptr;
  const volatile int* ibsta = nullptr;
  const volatile int* iberr = nullptr;
  const volatile long* ibcntl = nullptr;
};

Library library;

using IbdevFunction = int(__stdcall*)(int, int, int, int, int, int);
using IbclrFunction = int(__stdcall*)(int);
using IbwrtFunction = int(__stdcall*)(int, const void*, long);
using IbrdFunction = int(__stdcall*)(int, void*, long);
using IbonlFunction = int(__stdcall*)(int, int);

IbdevFunction ibdev_entry = nullptr;
IbclrFunction ibclr_entry = nullptr;
IbwrtFunction ibwrt_entry = nullptr;
IbrdFunction ibrd_entry = nullptr;
IbonlFunction ibonl_entry = nullptr;

void call_failed(DWORD code) {
  ibsta = GPIB_ERR;
  iberr = 0;  // EDVR
  ibcntl = static_cast<long>(code);
}

bool load_library() {
  if (library.handle != nullptr) return true;
  HMODULE handle = LoadLibraryA(LIBRARY_NAME);
  if (handle == nullptr) {
    call_failed(GetLastError());
    return false;
  }
  FARPROC status = GetProcAddress(handle, "user_ibsta");
  FARPROC error = status == nullptr ? nullptr : GetProcAddress(handle, "user_iberr");
  FARPROC count = error == nullptr ? nullptr : GetProcAddress(handle, "user_ibcntl");
  if (count == nullptr) {
    DWORD code = GetLastError();
    FreeLibrary(handle);
    call_failed(code);
    return false;
  }
  library.handle = handle;
  library.ibsta = reinterpret_cast<const volatile int*>(status);
  library.iberr = reinterpret_cast<const volatile int*>(error);
  library.ibcntl = reinterpret_cast<const volatile long*>(count);
  return true;
}

// The entry point `name`, loading the library first; nullptr (status set) when missing.
template <typename Function>
Function entry_point(Function& slot, const char* name) {
  if (!load_library()) return nullptr;
  if (slot == nullptr) {
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library.handle, name)));
    if (slot == nullptr) call_failed(GetLastError());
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
