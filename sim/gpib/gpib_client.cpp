// libbenchsim-gpib: the NI-488.2 calls and status variables, served by the simulator's
// GPIB bus. Each device descriptor is one connection to the Unix socket that
// BENCHSIM_GPIB_SOCKET names.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sim/adapters/socket_io.h"
#include "sim/gpib/gpib_calls.h"
#include "sim/gpib/gpib_protocol.h"

#define GPIB_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int ibsta = 0;
__attribute__((visibility("default"))) int iberr = 0;
__attribute__((visibility("default"))) long ibcntl = 0;
}

namespace simgpib {

// The receiver is built on the same fd that sends use, and lives and dies with the Link.
struct Link {
  int fd;
  simio::BufferedReceiver receiver;
};

// Holds references, so whatever is stored through it lands in the exported ibsta, iberr and ibcntl
// that the host program reads.
const StatusWords status_words{ibsta, iberr, ibcntl};

long failure_code(Failure failure) {
  switch (failure) {
    case Failure::link_lost:
      return ECONNRESET;
    case Failure::bad_descriptor:
      return EBADF;
    case Failure::no_free_descriptor:
      return EMFILE;
  }
  // Reached only by a value outside the enumerators.
  return EIO;
}

Link* open_link() {
  const char* path = std::getenv(SOCKET_VARIABLE);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating null, since strcpy below checks no length: if sun_path
  // holds 108 bytes, 107 characters pass and 108 are refused.
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return nullptr;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  Link* link = nullptr;
  // The order matters: the Link is allocated only once the socket is connected, and a failure of
  // either step closes fd here, as no Link then owns it. The nothrow form turns a lack of memory
  // into the nullptr that callers expect, not an exception.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (link = new (std::nothrow) Link{fd, simio::BufferedReceiver(fd, 4096, true)}) == nullptr) {
    close(fd);
    return nullptr;
  }
  return link;
}

bool send_on(Link* link, const void* buffer, std::size_t length) { return simio::send_all(link->fd, buffer, length); }

bool receive_on(Link* link, void* buffer, std::size_t length) { return link->receiver.receive(buffer, length); }

// Ends the Link's life: the socket is closed while the Link still holds its number, and the
// pointer must not be used afterwards.
void close_link(Link* link) {
  close(link->fd);
  delete link;
}

}  // namespace simgpib

GPIB_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return simgpib::call_ibdev(board, pad, sad, tmo, eot, eos);
}
GPIB_EXPORT int ibclr(int ud) { return simgpib::call_ibclr(ud); }
GPIB_EXPORT int ibwrt(int ud, const void* buffer, long count) { return simgpib::call_ibwrt(ud, buffer, count); }
GPIB_EXPORT int ibrd(int ud, void* buffer, long count) { return simgpib::call_ibrd(ud, buffer, count); }
GPIB_EXPORT int ibonl(int ud, int v) { return simgpib::call_ibonl(ud, v); }
