/*
 * Accepts clients on a Unix socket and gives each connection a thread that runs the service's
 * request loop over it. The constructors differ in who supplies service_: a bus owned here, or the
 * caller. The acceptor thread fills connections_ and sessions_, and stop() empties them once the
 * threads have ended. The destructor calls stop() too, which does nothing when already stopped.
 */
#include "sim/adapters/gpib_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "sim/adapters/socket_io.h"

namespace sim {

GpibServer::GpibServer(Meter& meter, bool pace) : bus_(std::make_unique<GpibBus>(meter, pace)) {
  GpibBus* bus = bus_.get();
  service_ = {[bus](const GpibBus::Receive& receive, const GpibBus::Send& send) { bus->serve(receive, send); },
              [bus] { bus->stop(); }};
}

GpibServer::GpibServer(GpibService service) : service_(std::move(service)) {}

GpibServer::~GpibServer() { stop(); }

bool GpibServer::start(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  // bind fails if the path exists, for instance as a socket file left by an earlier run.
  unlink(path.c_str());
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      pipe(wake_) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  path_ = path;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void GpibServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || listener_ < 0) return;
    stopping_ = true;
    // Shut down but not yet closed: the session threads still use these descriptors, and a closed
    // number could be reused for another file.
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  // Ends calls waiting inside the service, which shutting down the sockets does not wake.
  service_.stop();
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  // The acceptor is joined first because it adds to sessions_; afterwards the lists no longer grow
  // and need no lock.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& session : sessions_) session.join();
  sessions_.clear();
  for (int fd : connections_) close(fd);
  connections_.clear();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
  unlink(path_.c_str());
}

void GpibServer::accept_loop() {
  simio::accept_clients(listener_, wake_[0], mutex_, stopping_, [this](int fd) {
    connections_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  });
}

void GpibServer::serve(int fd) {
  simio::BufferedReceiver receiver(fd, 4096, true);
  service_.serve([&receiver](void* buffer, std::size_t length) { return receiver.receive(buffer, length); },
             [fd](const void* buffer, std::size_t length) { return simio::send_all(fd, buffer, length); });
  shutdown(fd, SHUT_RDWR);  // closed by stop(), which owns the list
}

}  // namespace sim
