// libbenchsim-gpib: the NI-488.2 calls and status variables, served by the simulator's
// GPIB bus. Each device descriptor is one connection to the socket that
// BENCHSIM_GPIB_SOCKET names; each call is one request and one reply on it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/adapters/socket_io.h"
#include "sim/gpib/gpib_protocol.h"

#define GPIB_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int ibsta = 0;
__attribute__((visibility("default"))) int iberr = 0;
__attribute__((visibility("default"))) long ibcntl = 0;
}

using namespace simgpib;

namespace {

constexpr int MAX_DESCRIPTORS = 64;
constexpr int FIRST_DESCRIPTOR = 1;

std::mutex mutex;
int connections[MAX_DESCRIPTORS];  // socket per descriptor, -1 when free
bool connections_ready = false;

void set_status(int status, int error, long count) {
  ibsta = status;
  iberr = error;
  ibcntl = count;
}

int system_failure(int code) {
  set_status(ERR, EDVR, code);
  return ibsta;
}

int* connection_of(int ud) {
  int index = ud - FIRST_DESCRIPTOR;
  if (!connections_ready || index < 0 || index >= MAX_DESCRIPTORS || connections[index] < 0) return nullptr;
  return &connections[index];
}

// One exchange. At most `capacity` reply bytes go to `data`; `received` counts them.
// False (status set) when the bus connection failed.
bool exchange(int fd, std::uint32_t op, const std::int32_t* args, const void* payload, std::uint32_t length,
              void* data, std::size_t capacity, std::size_t* received, Reply* reply) {
  Request request{};
  request.op = op;
  for (int i = 0; i < 6 && args != nullptr; ++i) request.args[i] = args[i];
  request.length = length;
  if (!simio::send_all(fd, &request, sizeof request) || (length > 0 && !simio::send_all(fd, payload, length)) ||
      !simio::receive_all(fd, reply, sizeof *reply)) {
    system_failure(ECONNRESET);
    return false;
  }
  // The reply's count is the bus's word: never more than fits is stored.
  std::size_t stored = std::min<std::size_t>(reply->length, capacity);
  if (stored > 0 && !simio::receive_all(fd, data, stored)) {
    system_failure(ECONNRESET);
    return false;
  }
  char discard[256];
  for (std::size_t rest = reply->length - stored; rest > 0;) {
    std::size_t piece = std::min(rest, sizeof discard);
    if (!simio::receive_all(fd, discard, piece)) {
      system_failure(ECONNRESET);
      return false;
    }
    rest -= piece;
  }
  if (received != nullptr) *received = stored;
  return true;
}

int connect_bus() {
  const char* path = std::getenv(SOCKET_VARIABLE);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

GPIB_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  std::lock_guard lock(mutex);
  if (!connections_ready) {
    for (int& fd : connections) fd = -1;
    connections_ready = true;
  }
  int index = 0;
  while (index < MAX_DESCRIPTORS && connections[index] >= 0) ++index;
  if (index == MAX_DESCRIPTORS) {
    system_failure(EMFILE);
    return -1;
  }
  int fd = connect_bus();
  if (fd < 0) {  // no simulator: as if no GPIB board were installed
    set_status(ERR, ENEB, 0);
    return -1;
  }
  const std::int32_t args[6] = {board, pad, sad, tmo, eot, eos};
  Reply reply{};
  if (!exchange(fd, OP_OPEN, args, nullptr, 0, nullptr, 0, nullptr, &reply)) {
    close(fd);
    return -1;
  }
  set_status(reply.ibsta, reply.iberr, static_cast<long>(reply.ibcntl));
  if ((reply.ibsta & ERR) != 0) {
    close(fd);
    return -1;
  }
  connections[index] = fd;
  return index + FIRST_DESCRIPTOR;
}

GPIB_EXPORT int ibclr(int ud) {
  std::lock_guard lock(mutex);
  int* fd = connection_of(ud);
  if (fd == nullptr) return system_failure(EBADF);
  Reply reply{};
  if (exchange(*fd, OP_CLEAR, nullptr, nullptr, 0, nullptr, 0, nullptr, &reply)) {
    set_status(reply.ibsta, reply.iberr, static_cast<long>(reply.ibcntl));
  }
  return ibsta;
}

GPIB_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  std::lock_guard lock(mutex);
  int* fd = connection_of(ud);
  if (fd == nullptr) return system_failure(EBADF);
  if (count < 0 || (count > 0 && buffer == nullptr)) {
    set_status(ERR, EARG, 0);
    return ibsta;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  long sent = 0;
  Reply reply{};
  do {  // a zero-length write still goes out once
    auto piece = static_cast<std::uint32_t>(std::min<long>(count - sent, MAX_PAYLOAD));
    const std::int32_t args[6] = {sent + piece == count ? 1 : 0, 0, 0, 0, 0, 0};
    if (!exchange(*fd, OP_WRITE, args, bytes + sent, piece, nullptr, 0, nullptr, &reply)) return ibsta;
    if ((reply.ibsta & ERR) != 0) {
      set_status(reply.ibsta, reply.iberr, sent + static_cast<long>(reply.ibcntl));
      return ibsta;
    }
    sent += piece;
  } while (sent < count);
  set_status(reply.ibsta, reply.iberr, sent);
  return ibsta;
}

GPIB_EXPORT int ibrd(int ud, void* buffer, long count) {
  std::lock_guard lock(mutex);
  int* fd = connection_of(ud);
  if (fd == nullptr) return system_failure(EBADF);
  if (count < 0 || (count > 0 && buffer == nullptr)) {
    set_status(ERR, EARG, 0);
    return ibsta;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  long stored = 0;
  Reply reply{};
  do {  // until END, a full buffer or an error
    auto piece = static_cast<std::int32_t>(std::min<long>(count - stored, MAX_PAYLOAD));
    const std::int32_t args[6] = {piece, 0, 0, 0, 0, 0};
    std::size_t received = 0;
    if (!exchange(*fd, OP_READ, args, nullptr, 0, bytes + stored, static_cast<std::size_t>(piece), &received,
                  &reply)) {
      return ibsta;
    }
    stored += static_cast<long>(received);
    if ((reply.ibsta & (ERR | END)) != 0 || received == 0) break;
  } while (stored < count);
  set_status(reply.ibsta, reply.iberr, stored);
  return ibsta;
}

GPIB_EXPORT int ibonl(int ud, int v) {
  std::lock_guard lock(mutex);
  int* fd = connection_of(ud);
  if (fd == nullptr) return system_failure(EBADF);
  const std::int32_t args[6] = {v, 0, 0, 0, 0, 0};
  Reply reply{};
  bool answered = exchange(*fd, OP_ONLINE, args, nullptr, 0, nullptr, 0, nullptr, &reply);
  if (v == 0) {  // the descriptor is released even when the bus has gone
    close(*fd);
    *fd = -1;
    if (!answered) set_status(CMPL, 0, 0);
  }
  if (answered) set_status(reply.ibsta, reply.iberr, static_cast<long>(reply.ibcntl));
  return ibsta;
}
