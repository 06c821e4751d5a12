// Meter streams on POSIX: TCP sockets, and character devices. A device on which the
// USBTMC driver's time-out can be set is a USBTMC device: its driver frames messages,
// waits by itself and takes the clear and remote/local requests. Any other device (a
// terminal) is waited on with poll.
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/meter_io.h"

struct PlatMeterStream {
  int fd = -1;
  bool socket = false;
  bool usbtmc = false;
  int timeout_ms = 0;  // how long a terminal's send may wait for room
};

namespace {

PlatMeterResult result_of(int error) {
  switch (error) {
    case ECONNREFUSED:
      return PlatMeterResult::refused;
    case ETIMEDOUT:
    case EAGAIN:
      return PlatMeterResult::timed_out;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return PlatMeterResult::no_device;
    case ECONNRESET:
    case EPIPE:
    case EIO:
    case ESHUTDOWN:
      return PlatMeterResult::closed;
    default:
      return PlatMeterResult::failed;
  }
}

// Waits up to `timeout_ms` for `events` on `fd`: OK, TIMED_OUT or the failure.
PlatMeterResult wait_for(int fd, short events, int timeout_ms) {
  pollfd entry = {fd, events, 0};
  for (;;) {
    int ready = poll(&entry, 1, timeout_ms);
    if (ready > 0) return PlatMeterResult::ok;
    if (ready == 0) return PlatMeterResult::timed_out;
    if (errno != EINTR) return result_of(errno);
  }
}

// One non-blocking connect to `address`, waited for up to `timeout_ms`; the socket, or -1
// with *result saying why.
int connect_one(const addrinfo& address, int timeout_ms, PlatMeterResult* result) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) {
    *result = result_of(errno);
    return -1;
  }
  int error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      *result = wait_for(fd, POLLOUT, timeout_ms);
      socklen_t length = sizeof error;
      error = 0;
      if (*result == PlatMeterResult::ok && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (*result != PlatMeterResult::ok) error = ETIMEDOUT;
    }
  }
  if (error != 0) {
    close(fd);
    *result = result_of(error);
    return -1;
  }
  // Blocking from here on; a send that the meter does not take within the time-out fails.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each command is one small message
  *result = PlatMeterResult::ok;
  return fd;
}

}  // namespace

PlatMeterResult plat_meter_connect(const char* host, int port, int timeout_ms, PlatMeterStream** stream) {
  *stream = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host, service, &hints, &addresses) != 0) return PlatMeterResult::no_host;
  PlatMeterResult result = PlatMeterResult::no_host;
  int fd = -1;
  for (addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next) {
    fd = connect_one(*address, timeout_ms, &result);
  }
  freeaddrinfo(addresses);
  if (fd < 0) return result;
  *stream = new PlatMeterStream{fd, true, false, timeout_ms};
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_open_device(const char* path, int timeout_ms, PlatMeterStream** stream) {
  *stream = nullptr;
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return result_of(errno);
  auto milliseconds = static_cast<std::uint32_t>(timeout_ms);
  bool usbtmc = ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &milliseconds) == 0;
  if (usbtmc) {
    unsigned char remote = 1;
    (void)ioctl(fd, USBTMC488_IOCTL_REN_CONTROL, &remote);  // a device without it stays as it is
  }
  *stream = new PlatMeterStream{fd, false, usbtmc, timeout_ms};
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_send(PlatMeterStream* stream, const void* bytes, std::size_t length) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  while (length > 0) {
    // A socket's sends time out by themselves, a USBTMC device's in its driver.
    if (!stream->socket && !stream->usbtmc) {
      PlatMeterResult room = wait_for(stream->fd, POLLOUT, stream->timeout_ms);
      if (room != PlatMeterResult::ok) return room;
    }
    ssize_t sent = stream->socket ? send(stream->fd, next, length, MSG_NOSIGNAL) : write(stream->fd, next, length);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return sent == 0 ? PlatMeterResult::closed : result_of(errno);
    next += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return PlatMeterResult::ok;
}

PlatMeterResult plat_meter_receive(PlatMeterStream* stream, void* buffer, std::size_t capacity, int timeout_ms,
                                   std::size_t* received) {
  *received = 0;
  if (!stream->usbtmc) {  // the USBTMC driver waits by itself, up to its time-out
    PlatMeterResult ready = wait_for(stream->fd, POLLIN, timeout_ms);
    if (ready != PlatMeterResult::ok) return ready;
  }
  for (;;) {
    ssize_t count = read(stream->fd, buffer, capacity);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) return PlatMeterResult::closed;
    if (count < 0) return result_of(errno);
    *received = static_cast<std::size_t>(count);
    return PlatMeterResult::ok;
  }
}

PlatMeterResult plat_meter_clear(PlatMeterStream* stream) {
  if (stream->usbtmc) return ioctl(stream->fd, USBTMC_IOCTL_CLEAR) == 0 ? PlatMeterResult::ok : result_of(errno);
  bool dropped = false;
  return plat_meter_drop_input(stream, &dropped);
}

PlatMeterResult plat_meter_drop_input(PlatMeterStream* stream, bool* dropped) {
  *dropped = false;
  if (stream->usbtmc) return PlatMeterResult::ok;
  std::uint8_t scratch[256];
  while (wait_for(stream->fd, POLLIN, 0) == PlatMeterResult::ok) {
    ssize_t count = read(stream->fd, scratch, sizeof scratch);
    if (count == 0) return PlatMeterResult::closed;
    if (count < 0 && errno != EINTR) return result_of(errno);
    if (count > 0) *dropped = true;
  }
  return PlatMeterResult::ok;
}

bool plat_meter_clear_reaches_meter(const PlatMeterStream* stream) { return stream->usbtmc; }

void plat_meter_close(PlatMeterStream* stream) {
  if (stream == nullptr) return;
  if (stream->usbtmc) (void)ioctl(stream->fd, USBTMC488_IOCTL_GOTO_LOCAL);
  close(stream->fd);
  delete stream;
}
