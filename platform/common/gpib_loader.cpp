// The NI-488.2 calls, through the GPIB library loaded on the first call. The library
// is kept only when it exports all three status variables; each entry point is looked
// up once and remembered for as long as the library stays. After every call the
// library's status is copied into ours, and the call goes into the I/O trace when the
// process is traced.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "platform/gpib.h"
#include "platform/gpib_library.h"
#include "platform/trace_setting.h"

int ibsta = 0;
int iberr = 0;
long ibcntl = 0;

namespace {

struct Library {
  PlatGpibLibrary handle = nullptr;
  const volatile int* ibsta = nullptr;
  const volatile int* iberr = nullptr;
  const volatile long* ibcntl = nullptr;
};

Library library;

using IbdevFunction = int(PLAT_GPIB_CALL*)(int, int, int, int, int, int);
using IbclrFunction = int(PLAT_GPIB_CALL*)(int);
using IbwrtFunction = int(PLAT_GPIB_CALL*)(int, const void*, long);
using IbrdFunction = int(PLAT_GPIB_CALL*)(int, void*, long);
using IbonlFunction = int(PLAT_GPIB_CALL*)(int, int);

IbdevFunction ibdev_entry = nullptr;
IbclrFunction ibclr_entry = nullptr;
IbwrtFunction ibwrt_entry = nullptr;
IbrdFunction ibrd_entry = nullptr;
IbonlFunction ibonl_entry = nullptr;

void call_failed(long code) {
  ibsta = GPIB_ERR;
  iberr = 0;  // EDVR
  ibcntl = code;
}

bool load_library() {
  if (library.handle != nullptr) return true;
  PlatGpibLibrary handle = plat_gpib_open();
  if (handle == nullptr) {
    call_failed(plat_gpib_load_error());
    return false;
  }
  void* status = plat_gpib_find_variable(handle, "ibsta", "user_ibsta");
  void* error = status == nullptr ? nullptr : plat_gpib_find_variable(handle, "iberr", "user_iberr");
  void* count = error == nullptr ? nullptr : plat_gpib_find_variable(handle, "ibcntl", "user_ibcntl");
  if (count == nullptr) {
    long code = plat_gpib_lookup_error();
    plat_gpib_close(handle);
    call_failed(code);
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
    slot = reinterpret_cast<Function>(plat_gpib_find_function(library.handle, name));
    if (slot == nullptr) call_failed(plat_gpib_lookup_error());
  }
  return slot;
}

void copy_status() {
  ibsta = *library.ibsta;
  iberr = *library.iberr;
  ibcntl = *library.ibcntl;
}

// The calls as the library makes them.

int call_ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  IbdevFunction function = entry_point(ibdev_entry, "ibdev");
  if (function == nullptr) return -1;
  int ud = function(board, pad, sad, tmo, eot, eos);
  copy_status();
  return ud;
}

int call_ibclr(int ud) {
  IbclrFunction function = entry_point(ibclr_entry, "ibclr");
  if (function == nullptr) return ibsta;
  int result = function(ud);
  copy_status();
  return result;
}

int call_ibwrt(int ud, const void* buffer, long count) {
  IbwrtFunction function = entry_point(ibwrt_entry, "ibwrt");
  if (function == nullptr) return ibsta;
  int result = function(ud, buffer, count);
  copy_status();
  return result;
}

int call_ibrd(int ud, void* buffer, long count) {
  IbrdFunction function = entry_point(ibrd_entry, "ibrd");
  if (function == nullptr) return ibsta;
  int result = function(ud, buffer, count);
  copy_status();
  return result;
}

int call_ibonl(int ud, int v) {
  IbonlFunction function = entry_point(ibonl_entry, "ibonl");
  if (function == nullptr) return ibsta;
  int result = function(ud, v);
  copy_status();
  return result;
}

// Makes `call` and, while the process is traced, records it with its arguments, the
// status after it and the bytes it moved: a write's `count` bytes of `data`, a read's
// first ibcntl bytes (none when the driver failed: ibcntl then holds its error code).
template <typename Call>
int traced(GpibCall kind, std::initializer_list<long> arguments, const void* data, long count, Call call) {
  if (!trace_maybe_on()) [[likely]] return call();
  if (!trace_started_from_settings()) return call();
  std::uint64_t started = trace_clock_us();
  int result = call();
  GpibCallRecord record = {kind, {}, result, ibsta, iberr, ibcntl, 0, 0};
  int index = 0;
  for (long argument : arguments) record.arguments[index++] = static_cast<std::int32_t>(argument);
  const bool driver_failed = (ibsta & GPIB_ERR) != 0 && iberr == 0;  // EDVR
  long moved = kind != GpibCall::ibrd ? std::max(count, 0L) : driver_failed ? 0 : std::clamp(ibcntl, 0L, count);
  trace_gpib_call(record, started, data, static_cast<std::uint32_t>(moved));
  return result;
}

}  // namespace

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return traced(GpibCall::ibdev, {board, pad, sad, tmo, eot, eos}, nullptr, 0,
                [&] { return call_ibdev(board, pad, sad, tmo, eot, eos); });
}

int ibclr(int ud) { return traced(GpibCall::ibclr, {ud}, nullptr, 0, [&] { return call_ibclr(ud); }); }

int ibwrt(int ud, const void* buffer, long count) {
  return traced(GpibCall::ibwrt, {ud, count}, buffer, count, [&] { return call_ibwrt(ud, buffer, count); });
}

int ibrd(int ud, void* buffer, long count) {
  return traced(GpibCall::ibrd, {ud, count}, buffer, count, [&] { return call_ibrd(ud, buffer, count); });
}

int ibonl(int ud, int v) { return traced(GpibCall::ibonl, {ud, v}, nullptr, 0, [&] { return call_ibonl(ud, v); }); }
