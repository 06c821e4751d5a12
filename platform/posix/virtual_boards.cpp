// Virtual boards: each board is a folder holding two Unix stream sockets, PIPE_0x00
// (instrument to host) and PIPE_0x01 (host to instrument). Every USB transfer is one
// frame: a 32-bit little-endian byte count, then the bytes. A board's device path is
// its folder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/board_path_list.h"
#include "platform/posix/board_backends.h"
#include "platform/posix/stderr_hint.h"
#include "platform/settings.h"

namespace {

// Bytes received ahead of the reads that take them: a frame's count and its bytes come
// in one receive instead of a wait and two receives. Room for the largest loopback frame
// and its count; longer frames pass through it in pieces.
constexpr std::size_t INBOX_SIZE = 8192;

struct VirtualPipe : BoardPipe {
  int fd = -1;
  bool gone = false;                  // the board closed its end: fail every transfer at once
  std::uint32_t frame_remaining = 0;  // bytes of a longer IN frame kept for the next read
  std::uint32_t receive_timeout_ms = PLAT_WAIT_INFINITE;  // the socket's receive time-out as last set
  std::size_t inbox_start = 0;        // the received bytes not yet taken: inbox[start, end)
  std::size_t inbox_end = 0;
  unsigned char inbox[INBOX_SIZE] = {};
};

VirtualPipe* as_virtual(BoardPipe* pipe) { return static_cast<VirtualPipe*>(pipe); }

// The system's spellings of a time-out: poll's (-1 for none) and the socket receive
// time-out's (all zero for none).
int poll_limit(std::uint32_t timeout_ms) {
  return timeout_ms == PLAT_WAIT_INFINITE ? -1 : static_cast<int>(timeout_ms);
}

timeval receive_limit(std::uint32_t timeout_ms) {
  timeval limit{};
  if (timeout_ms != PLAT_WAIT_INFINITE) {
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
  }
  return limit;
}

bool is_socket(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::atomic_flag no_boards_hint_given;

// Set, the variable turns USB off: say so when it leads nowhere.
void hint_no_boards(const char* folder) {
  print_hint_once(no_boards_hint_given,
                  "%s=%s names no board folder (a sub-folder holding PIPE_0x00 and PIPE_0x01), so no "
                  "boards are found; start benchsim, or unset %s to use USB boards",
                  VIRTUAL_BOARDS_VARIABLE, folder, VIRTUAL_BOARDS_VARIABLE);
}

bool list_boards(std::vector<std::string>& paths) {
  const char* folder = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  if (folder == nullptr) return false;
  DIR* dir = opendir(folder);
  if (dir == nullptr) {  // a folder that is not there holds no boards
    hint_no_boards(folder);
    return true;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = std::string(folder) + "/" + name;
    if (is_socket(path + "/PIPE_0x00") && is_socket(path + "/PIPE_0x01")) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());  // byte order of the folders' names
  if (names.empty()) hint_no_boards(folder);
  for (const std::string& name : names) paths.push_back(std::string(folder) + "/" + name);
  return true;
}

PlatDeviceSet* open_set(const PlatGuid&) { return path_list_open(list_boards); }

// Every name is a folder's path here: the back ends with names of their own come first.
bool owns_any(const char*) { return true; }

BoardPipe* open_socket(const char* name, bool) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(name) >= sizeof address.sun_path) return nullptr;
  std::strcpy(address.sun_path, name);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  // Receives block, bounded by the socket's receive time-out, so that an echo that is on
  // its way costs one call rather than a wait and a receive; sends never block.
  auto* pipe = new VirtualPipe;
  pipe->fd = fd;
  return pipe;
}

void close_socket(BoardPipe* pipe) {
  VirtualPipe* self = as_virtual(pipe);
  close(self->fd);
  delete self;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline; PLAT_WAIT_INFINITE when there is none.
std::uint32_t remaining_ms(std::uint32_t timeout_ms, Clock::time_point deadline) {
  if (timeout_ms == PLAT_WAIT_INFINITE) return PLAT_WAIT_INFINITE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

enum class Wait { ready, timed_out, gone };

Wait wait_for(int fd, short events, std::uint32_t timeout_ms) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    int n = poll(&pfd, 1, poll_limit(timeout_ms));
    if (n > 0) return (pfd.revents & (POLLERR | POLLNVAL)) ? Wait::gone : Wait::ready;
    if (n == 0) return Wait::timed_out;
    if (errno != EINTR) return Wait::gone;
  }
}

bool gone_error(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

std::size_t inbox_count(const VirtualPipe* self) { return self->inbox_end - self->inbox_start; }

// Takes up to `length` bytes out of the inbox; the count taken.
std::uint32_t take_from_inbox(VirtualPipe* self, unsigned char* bytes, std::uint32_t length) {
  std::size_t take = std::min<std::size_t>(length, inbox_count(self));
  std::memcpy(bytes, self->inbox + self->inbox_start, take);
  self->inbox_start += take;
  if (self->inbox_start == self->inbox_end) self->inbox_start = self->inbox_end = 0;
  return static_cast<std::uint32_t>(take);
}

// Never asked for 0, which the socket would take as no limit.
bool set_receive_timeout(VirtualPipe* self, std::uint32_t timeout_ms) {
  if (self->receive_timeout_ms == timeout_ms) return true;
  timeval limit = receive_limit(timeout_ms);
  if (setsockopt(self->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  self->receive_timeout_ms = timeout_ms;
  return true;
}

// One receive of whatever has arrived into `parts` and then the inbox's free room,
// waiting up to timeout_ms when nothing has. The bytes beyond `parts`
// are counted into the inbox; `received` is the whole count.
PlatIoStatus receive_into(VirtualPipe* self, const iovec* parts, int count, std::size_t inbox_room,
                          std::uint32_t timeout_ms, std::size_t* received) {
  iovec slots[3];
  std::copy(parts, parts + count, slots);
  slots[count] = {self->inbox + self->inbox_end, inbox_room};
  msghdr message{};
  message.msg_iov = slots;
  message.msg_iovlen = static_cast<std::size_t>(count) + 1;
  std::size_t front = 0;
  for (int i = 0; i < count; ++i) front += parts[i].iov_len;
  Clock::time_point deadline{};
  std::uint32_t wait_ms = timeout_ms;
  for (;;) {
    // A socket time-out of zero would mean none at all.
    int flags = wait_ms == 0 ? MSG_DONTWAIT : 0;
    if (wait_ms != 0 && !set_receive_timeout(self, wait_ms)) return PlatIoStatus::failed;
    ssize_t n = recvmsg(self->fd, &message, flags);
    if (n > 0) {
      *received = static_cast<std::size_t>(n);
      if (*received > front) self->inbox_end += *received - front;
      return PlatIoStatus::ok;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return PlatIoStatus::timed_out;
    if (n < 0 && errno == EINTR) {
      // Interrupted: wait out what is left of the time-out, not all of it again.
      bool bounded = timeout_ms > 0 && timeout_ms != PLAT_WAIT_INFINITE;
      if (bounded && deadline == Clock::time_point{}) {
        deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
      }
      if (bounded) wait_ms = remaining_ms(timeout_ms, deadline);
      continue;
    }
    self->gone = true;
    return PlatIoStatus::device_gone;
  }
}

// One receive into the inbox of whatever has arrived, waiting up to timeout_ms when
// nothing has.
PlatIoStatus fill_inbox(VirtualPipe* self, std::uint32_t timeout_ms) {
  if (self->inbox_start > 0) {
    std::memmove(self->inbox, self->inbox + self->inbox_start, inbox_count(self));
    self->inbox_end -= self->inbox_start;
    self->inbox_start = 0;
  }
  std::size_t received = 0;
  return receive_into(self, nullptr, 0, INBOX_SIZE - self->inbox_end, timeout_ms, &received);
}

// Waits without limit for bytes that are known to be on their way, leaving the socket's
// time-out as it is for the reads that follow.
PlatIoStatus fill_inbox_patiently(VirtualPipe* self) {
  for (;;) {
    PlatIoStatus status = fill_inbox(self, self->receive_timeout_ms);
    if (status != PlatIoStatus::timed_out) return status;
  }
}

// Receives exactly `length` bytes that are known to be on their way (the rest of a frame).
// Once the inbox is empty they go straight into the buffer, with what follows them into
// the inbox.
PlatIoStatus receive_all(VirtualPipe* self, void* buffer, std::uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t got = take_from_inbox(self, bytes, length);
  while (got < length) {
    iovec rest = {bytes + got, length - got};
    std::size_t received = 0;
    PlatIoStatus status = receive_into(self, &rest, 1, INBOX_SIZE, self->receive_timeout_ms, &received);
    if (status == PlatIoStatus::timed_out) continue;
    if (status != PlatIoStatus::ok) return status;
    got += static_cast<std::uint32_t>(std::min<std::size_t>(received, length - got));
  }
  return PlatIoStatus::ok;
}

std::uint32_t frame_count(const unsigned char* header) {
  return static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16) |
         static_cast<std::uint32_t>(header[3]) << 24;
}

// With the inbox empty, one receive puts the count in `header`, the bytes after it
// straight into the caller's buffer and what follows into the inbox. The buffer and the
// inbox together take no more than the inbox holds, so that bytes of the next frame that
// land in the buffer always fit back in front of the inbox. `landed` is how many bytes
// after the count are in the buffer.
PlatIoStatus receive_header_and_bytes(VirtualPipe* self, unsigned char* header, unsigned char* bytes,
                                      std::uint32_t length, std::uint32_t timeout_ms, std::size_t* landed) {
  *landed = 0;
  std::size_t direct = std::min<std::size_t>(length, INBOX_SIZE);
  iovec parts[2] = {{header, 4}, {bytes, direct}};
  std::size_t received = 0;
  PlatIoStatus status = receive_into(self, parts, 2, INBOX_SIZE - direct, timeout_ms, &received);
  if (status != PlatIoStatus::ok) return status;
  if (received < 4) {
    // Only the start of the count: the rest of it comes through the inbox.
    std::memcpy(self->inbox, header, received);
    self->inbox_end = received;
    while (inbox_count(self) < 4) {
      status = fill_inbox_patiently(self);
      if (status != PlatIoStatus::ok) return status;
    }
    std::memcpy(header, self->inbox, 4);
    self->inbox_start += 4;
    if (self->inbox_start == self->inbox_end) self->inbox_start = self->inbox_end = 0;
    return PlatIoStatus::ok;
  }
  *landed = std::min(received - 4, direct);
  return PlatIoStatus::ok;
}

PlatIoStatus read_frame(BoardPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                        PlatOverlapped*, std::uint32_t timeout_ms) {
  VirtualPipe* self = as_virtual(pipe);
  *transferred = 0;
  if (self->gone) return PlatIoStatus::device_gone;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;  // bytes of this frame already in the buffer
  if (self->frame_remaining == 0) {
    // Nothing is taken until the whole count is there, so a read that times out
    // consumes nothing.
    unsigned char header[4];
    if (inbox_count(self) == 0) {
      std::size_t landed = 0;
      PlatIoStatus status = receive_header_and_bytes(self, header, bytes, length, timeout_ms, &landed);
      if (status != PlatIoStatus::ok) return status;
      std::uint32_t count = frame_count(header);
      got = static_cast<std::uint32_t>(std::min<std::size_t>(landed, count));
      if (landed > got) {
        // The next frame has begun in the buffer: it goes back in front of the inbox.
        std::size_t excess = landed - got;
        std::memmove(self->inbox + excess, self->inbox, self->inbox_end);
        std::memcpy(self->inbox, bytes + got, excess);
        self->inbox_end += excess;
      }
      self->frame_remaining = count - got;
    } else {
      while (inbox_count(self) < 4) {
        PlatIoStatus status = fill_inbox_patiently(self);  // the rest of a count that has begun
        if (status != PlatIoStatus::ok) return status;
      }
      self->frame_remaining = frame_count(self->inbox + self->inbox_start);
      self->inbox_start += 4;
      if (self->inbox_start == self->inbox_end) self->inbox_start = self->inbox_end = 0;
    }
  }
  std::uint32_t take = std::min(length - got, self->frame_remaining);
  PlatIoStatus status = receive_all(self, bytes + got, take);
  if (status != PlatIoStatus::ok) return status;
  self->frame_remaining -= take;
  *transferred = got + take;
  return PlatIoStatus::ok;
}

PlatIoStatus write_frame(BoardPipe* pipe, const void* buffer, std::uint32_t length, std::uint32_t* transferred,
                         PlatOverlapped*, std::uint32_t timeout_ms) {
  VirtualPipe* self = as_virtual(pipe);
  *transferred = 0;
  if (self->gone) return PlatIoStatus::device_gone;
  unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                             static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  iovec parts[2] = {{header, 4}, {const_cast<void*>(buffer), length}};
  std::size_t total = 4 + static_cast<std::size_t>(length);
  std::size_t sent = 0;
  Clock::time_point deadline{};
  bool waited = false;
  while (sent < total) {
    // Skip what has gone out already.
    iovec rest[2];
    int count = 0;
    std::size_t skip = sent;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = sendmsg(self->fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      self->gone = gone_error(errno) || self->gone;
      return self->gone ? PlatIoStatus::device_gone : PlatIoStatus::failed;
    }
    // The clock is read only when the board is slow to take the frame.
    if (!waited && timeout_ms != PLAT_WAIT_INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    waited = true;
    Wait wait = wait_for(self->fd, POLLOUT, remaining_ms(timeout_ms, deadline));
    if (wait == Wait::gone) {
      self->gone = true;
      return PlatIoStatus::device_gone;
    }
    if (wait == Wait::timed_out) {
      // A frame cut in the middle cannot be taken back: the stream is lost.
      if (sent > 0) self->gone = true;
      *transferred = sent > 4 ? static_cast<std::uint32_t>(sent - 4) : 0;
      return PlatIoStatus::timed_out;
    }
  }
  *transferred = length;
  return PlatIoStatus::ok;
}

// A timed-out read consumed nothing and a timed-out write is abandoned where it stands,
// so there is nothing left to cancel.
void cancel_nothing(BoardPipe*) {}

}  // namespace

const BoardBackend virtual_board_backend = {
    BoardSource::virtual_boards,
    owns_any,
    open_set, path_list_close, path_list_enum, path_list_path_size, path_list_path,
    open_socket, close_socket, write_frame, read_frame, cancel_nothing,
};
