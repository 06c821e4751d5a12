// The simulator's GPIB-32.DLL: the NI-488.2 entry points (__stdcall, the 32-bit
// library's convention) and the status variables user_ibsta, user_iberr and user_ibcntl,
// served by a running benchsim's GPIB bus. Each device descriptor is one connection to
// the named pipe that BENCHSIM_GPIB_PIPE names.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "sim/gpib/gpib_calls.h"
#include "sim/gpib/gpib_protocol.h"

extern "C" {
int user_ibsta = 0;
int user_iberr = 0;
long user_ibcntl = 0;
}

namespace simgpib {

struct Link {
  HANDLE pipe;
};

const StatusWords status_words{user_ibsta, user_iberr, user_ibcntl};

long failure_code(Failure failure) {
  switch (failure) {
    case Failure::link_lost:
      return ERROR_BROKEN_PIPE;
    case Failure::bad_descriptor:
      return ERROR_INVALID_HANDLE;
    case Failure::no_free_descriptor:
      return ERROR_TOO_MANY_OPEN_FILES;
  }
  return ERROR_GEN_FAILURE;
}

Link* open_link() {
  char name[MAX_PATH];
  DWORD length = GetEnvironmentVariableA(PIPE_VARIABLE, name, sizeof name);
  if (length == 0 || length >= sizeof name) return nullptr;
  // Another descriptor may just have taken the free instance: wait for the next one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      Link* link = new (std::nothrow) Link{pipe};
      if (link == nullptr) CloseHandle(pipe);
      return link;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(name, 1000)) return nullptr;
  }
  return nullptr;
}

bool send_on(Link* link, const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (length > 0) {
    DWORD moved = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, MAX_PAYLOAD));
    if (!WriteFile(link->pipe, bytes, piece, &moved, nullptr) || moved == 0) return false;
    bytes += moved;
    length -= moved;
  }
  return true;
}

bool receive_on(Link* link, void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    DWORD moved = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, MAX_PAYLOAD));
    if (!ReadFile(link->pipe, bytes, piece, &moved, nullptr) || moved == 0) return false;
    bytes += moved;
    length -= moved;
  }
  return true;
}

void close_link(Link* link) {
  CloseHandle(link->pipe);
  delete link;
}

}  // namespace simgpib

extern "C" {
int __stdcall ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return simgpib::call_ibdev(board, pad, sad, tmo, eot, eos);
}
int __stdcall ibclr(int ud) { return simgpib::call_ibclr(ud); }
int __stdcall ibwrt(int ud, const void* buffer, long count) { return simgpib::call_ibwrt(ud, buffer, count); }
int __stdcall ibrd(int ud, void* buffer, long count) { return simgpib::call_ibrd(ud, buffer, count); }
int __stdcall ibonl(int ud, int v) { return simgpib::call_ibonl(ud, v); }
}
