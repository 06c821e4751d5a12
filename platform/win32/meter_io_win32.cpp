// Meter streams on Windows: TCP connections through Winsock. There is no USBTMC
// character device here (a USB meter is reached through its maker's VISA library), so
// opening a device fails as unsupported and the driver says so.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>

#include "platform/meter_io.h"

struct PlatMeterStream {
  SOCKET socket = INVALID_SOCKET;
};

namespace {

// Winsock is started once, on the first connection.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

PlatMeterResult result_of(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return PlatMeterResult::refused;
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
      return PlatMeterResult::timed_out;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return PlatMeterResult::no_host;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
      return PlatMeterResult::closed;
    default:
      return PlatMeterResult::failed;
  }
}

// Waits up to `timeout_ms` until `socket` can be read (or written): OK, TIMED_OUT or the
// failure. A connection that failed shows in the exception set.
PlatMeterResult wait_for(SOCKET socket, bool write, int timeout_ms) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int count = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  if (count == 0) return PlatMeterResult::timed_out;
  if (count == SOCKET_ERROR) return result_of(WSAGetLastError());
  return PlatMeterResult::ok;
}

// One non-blocking connect to `address`, waited for up to `timeout_ms`; the socket, or
// INVALID_SOCKET with *result saying why.
SOCKET connect_one(const addrinfo& address, int timeout_ms, PlatMeterResult* result) {
  SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) {
    *result = result_of(WSAGetLastError());
    return INVALID_SOCKET;
  }
  u_long non_blocking = 1;
  ioctlsocket(socket, FIONBIO, &non_blocking);
  int error = 0;
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      *result = wait_for(socket, true, timeout_ms);
      int length = sizeof error;
      error = *result != PlatMeterResult::ok ? WSAETIMEDOUT : 0;
      if (*result == PlatMeterResult::ok) {
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      }
    }
  }
  if (error != 0) {
    closesocket(socket);
    *result = result_of(error);
    return INVALID_SOCKET;
  }
  // Blocking from here on; a send that the meter does not take within the time-out fails.
  non_blocking = 0;
  ioctlsocket(socket, FIONBIO, &non_blocking);
  DWORD limit = static_cast<DWORD>(timeout_ms);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  *result = PlatMeterResult::ok;
  return socket;
}

}  // namespace

PlatMeterResult plat_meter_connect(const char* host, int port, int timeout_ms, PlatMeterStream** stream) {
  *stream = nullptr;
  if (!winsock_started()) return PlatMeterResult::failed;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host, service, &hints, &addresses) != 0) return PlatMeterResult::no_host;
  PlatMeterResult result = PlatMeterResult::no_host;
  SOCKET socket = INVALID_SOCKET;
  for (addrinfo* address = addresses; address != nullptr && socket == INVALID_SOCKET; address = address->ai_next) {
    socket = connect_one(*address, timeout_ms, &result);
  }
  freeaddrinfo(addresses);
  if (socket == INVALID_SOCKET) return result;
  *stream = new PlatMeterStream{socket};
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_open_device(const char*, int, PlatMeterStream** stream) {
  *stream = nullptr;
  return PlatMeterResult::unsupported;
}

PlatMeterResult plat_meter_send(PlatMeterStream* stream, const void* bytes, std::size_t length) {
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    int sent = send(stream->socket, next, static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR) return result_of(WSAGetLastError());
    if (sent == 0) return PlatMeterResult::closed;
    next += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_receive(PlatMeterStream* stream, void* buffer, std::size_t capacity, int timeout_ms,
                                   std::size_t* received) {
  *received = 0;
  PlatMeterResult ready = wait_for(stream->socket, false, timeout_ms);
  if (ready != PlatMeterResult::ok) return ready;
  int count = recv(stream->socket, static_cast<char*>(buffer), static_cast<int>(capacity), 0);
  if (count == 0) return PlatMeterResult::closed;
  if (count == SOCKET_ERROR) return result_of(WSAGetLastError());
  *received = static_cast<std::size_t>(count);
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_clear(PlatMeterStream* stream) {
  bool dropped = false;
  return plat_meter_drop_input(stream, &dropped);
}

PlatMeterResult plat_meter_drop_input(PlatMeterStream* stream, bool* dropped) {
  *dropped = false;
  char scratch[256];
  while (wait_for(stream->socket, false, 0) == PlatMeterResult::ok) {
    int count = recv(stream->socket, scratch, sizeof scratch, 0);
    if (count == 0) return PlatMeterResult::closed;
    if (count == SOCKET_ERROR) return result_of(WSAGetLastError());
    *dropped = true;
  }
  return PlatMeterResult::ok;
}

bool plat_meter_clear_reaches_meter(const PlatMeterStream*) { return false; }  // a socket has no device clear

void plat_meter_close(PlatMeterStream* stream) {
  if (stream == nullptr) return;
  closesocket(stream->socket);
  delete stream;
}
