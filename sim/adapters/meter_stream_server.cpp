/*
 * Feeds bytes from stream clients to one meter and sends its replies back. A start function opens
 * the descriptor and start_threads() launches the threads: one accepts TCP clients, and each
 * connection, or the terminal, gets its own running serve(), which passes input to the meter and
 * has answer() drain the output. Sessions take turns on the meter under meter_mutex_. They also
 * poll one wake pipe, through which stop() ends them before it closes the descriptors they use.
 */
#include "sim/adapters/meter_stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/adapters/socket_io.h"

namespace sim {

namespace {

constexpr std::size_t READ_CHUNK = 4096;

// A terminal is no socket, so send() would fail on it and plain write() is used. Either way a
// short write resumes where it left off.
bool write_all(int fd, bool socket, const std::string& bytes) {
  if (socket) return simio::send_all(fd, bytes.data(), bytes.size());
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

MeterStreamServer::MeterStreamServer(Meter& meter, bool pace) : meter_(meter), pace_(pace) {}

MeterStreamServer::~MeterStreamServer() { stop(); }

bool MeterStreamServer::start_threads() {
  // The pipe comes before the threads, which poll its read end from their first step.
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  // With an absent meter the port stays bound but not listening, so the system refuses clients.
  if (listener_ >= 0 && meter_.present()) {
    if (listen(listener_, 16) != 0) return false;
    sessions_.emplace_back([this] { accept_loop(); });
  }
  if (terminal_ >= 0) sessions_.emplace_back([this] { serve(terminal_, false); });
  return true;
}

bool MeterStreamServer::start_tcp(int port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname() replaces a requested port 0 with the one the system chose, so url_ names a port
  // that clients can reach.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  url_ = "tcpip://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return start_threads();
}

bool MeterStreamServer::start_pty(const std::string& link) {
  url_ = "usbtmc://" + link;
  link_ = link;
  // symlink() fails on an existing name, so a link left behind must go first.
  unlink(link.c_str());
  if (!meter_.present()) return start_threads();
  terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return false;
  const char* device = ptsname(terminal_);
  if (device == nullptr) return false;
  // Without this descriptor, the last client to close would make reads on the master fail, ending
  // serve().
  terminal_slave_ = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (terminal_slave_ < 0 || tcgetattr(terminal_slave_, &raw) != 0) return false;
  cfmakeraw(&raw);  // bytes pass as they are, as on a USB device
  // The link is made last, so a client that finds it opens a terminal already in raw mode.
  if (tcsetattr(terminal_slave_, TCSANOW, &raw) != 0 || symlink(device, link.c_str()) != 0) return false;
  return start_threads();
}

void MeterStreamServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Ends any send or read in progress on a socket, so that the joins below can finish.
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  if (wake_[1] >= 0) {
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }
  // No lock is needed here: with stopping_ set, accept_clients() closes a late client instead of
  // adding to these lists.
  for (std::thread& session : sessions_) session.join();
  sessions_.clear();
  for (int fd : {listener_, terminal_, terminal_slave_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
  for (int fd : connections_) close(fd);
  connections_.clear();
  if (!link_.empty()) unlink(link_.c_str());
}

void MeterStreamServer::accept_loop() {
  simio::accept_clients(listener_, wake_[0], mutex_, stopping_, [this](int fd) {
    connections_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd, true); });
  });
}

bool MeterStreamServer::pause_for(double seconds) {
  if (seconds <= 0.0) return true;
  pollfd wake = {wake_[0], POLLIN, 0};
  // Rounds to the nearest millisecond: 0.0166 s waits 17 ms. Only a full timeout returns 0; a
  // wake-up gives 1.
  return poll(&wake, 1, static_cast<int>(seconds * 1000.0 + 0.5)) == 0;
}

// Sends every message the meter has waiting; false when the stream is gone.
bool MeterStreamServer::answer(int fd, bool socket) {
  for (;;) {
    std::string reply;
    double delay = 0.0;
    {
      // The lock covers only taking the reply, so a paced wait or slow client does not hold up
      // other sessions.
      std::lock_guard lock(meter_mutex_);
      if (!meter_.has_output()) return true;
      delay = meter_.output_delay();
      bool end = false;
      reply = meter_.talk(SIZE_MAX, &end);
    }
    if (!reply.ends_with("\n")) reply += '\n';
    if ((pace_ && !pause_for(delay)) || !write_all(fd, socket, reply)) return false;
  }
}

void MeterStreamServer::serve(int fd, bool socket) {
  std::uint8_t buffer[READ_CHUNK];
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    // Reads need not match commands: 5000 waiting bytes take at least two, with answer() run after
    // each.
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    {
      std::lock_guard lock(meter_mutex_);
      if (count <= 0 || !meter_.present()) break;  // a meter gone finds out at the next command
      meter_.write(buffer, static_cast<std::size_t>(count), false);
    }
    if (!answer(fd, socket)) break;
  }
  // The peer went, or the meter did: a connection is ended (closed by stop(), which
  // owns the list); a meter gone from the terminal hangs it up, as an unplugged device.
  std::unique_lock lock(meter_mutex_);
  bool gone = !meter_.present();
  lock.unlock();
  if (socket) {
    shutdown(fd, SHUT_RDWR);
  } else if (gone) {
    close(terminal_);
    // Keeps stop() from closing the same descriptor number again.
    terminal_ = -1;
  }
}

}  // namespace sim
