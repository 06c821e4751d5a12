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
#include <mutex>
#include <vector>

#include "platform/board_path_list.h"
#include "platform/posix/board_backends.h"
#include "platform/posix/frame_socket.h"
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
  // INBOX_SIZE bytes; more only while it holds back the start of a frame that did not
  // finish in time.
  std::vector<unsigned char> inbox = std::vector<unsigned char>(INBOX_SIZE);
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

bool holds_board(const std::string& folder) {
  return is_socket(folder + "/PIPE_0x00") && is_socket(folder + "/PIPE_0x01");
}

// The names in `folder` in byte order, "." and ".." left out; none when it is not there.
std::vector<std::string> names_in(const char* folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The last listing of the board folder, kept for the sets that follow it: a board's
// pipe opens each list the boards again, and with the names unchanged a set takes the
// boards found then and looks at one board's sockets only when that board is asked for.
// A board that has lost its sockets, or a folder that has gained both, makes a full
// listing again, so that a set never counts what a fresh listing would not.
struct Listing {
  std::string folder;
  std::vector<std::string> names;  // every name in the folder
  std::vector<bool> is_board;      // per name: it held both sockets
};

std::mutex listing_mutex;
Listing last_listing;

void list_in_full(Listing& listing) {
  listing.is_board.assign(listing.names.size(), false);
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    listing.is_board[i] = holds_board(listing.folder + "/" + listing.names[i]);
  }
}

struct VirtualBoardSet : PlatDeviceSet {
  BoardPathList boards;  // the boards' paths, in the listing's order
  bool checked = false;  // the listing was made for this set: nothing to look at again
};

VirtualBoardSet* as_board_set(PlatDeviceSet* set) { return static_cast<VirtualBoardSet*>(set); }

// The set's boards from the last listing (listing_mutex held).
void take_boards(VirtualBoardSet* set) {
  set->boards.paths.clear();
  for (std::size_t i = 0; i < last_listing.names.size(); ++i) {
    if (last_listing.is_board[i]) set->boards.paths.push_back(last_listing.folder + "/" + last_listing.names[i]);
  }
}

void relist(VirtualBoardSet* set) {
  list_in_full(last_listing);
  take_boards(set);
  set->checked = true;
}

PlatDeviceSet* open_set(const PlatGuid&) {
  const char* folder = std::getenv(VIRTUAL_BOARDS_VARIABLE);
  if (folder == nullptr) return nullptr;
  std::vector<std::string> names = names_in(folder);
  auto* set = new VirtualBoardSet;
  std::lock_guard lock(listing_mutex);
  if (last_listing.folder != folder || last_listing.names != names) {
    last_listing = {folder, std::move(names), {}};
    relist(set);
  } else {
    take_boards(set);
  }
  if (set->boards.paths.empty()) hint_no_boards(folder);
  return set;
}

void close_set(PlatDeviceSet* set) { delete as_board_set(set); }

// Member `index` is asked for: it must still be a board; past the last one, no other
// folder may have become one.
PlatEnumResult enum_set(PlatDeviceSet* any, std::uint32_t index) {
  VirtualBoardSet* set = as_board_set(any);
  if (!set->checked) {
    std::lock_guard lock(listing_mutex);
    const std::vector<std::string>& paths = set->boards.paths;
    bool still = index < paths.size() ? holds_board(paths[index]) : true;
    for (std::size_t i = 0; still && index >= paths.size() && i < last_listing.names.size(); ++i) {
      if (!last_listing.is_board[i]) still = !holds_board(last_listing.folder + "/" + last_listing.names[i]);
    }
    if (still) return path_list_enum(&set->boards, index);
    relist(set);
  }
  return path_list_enum(&set->boards, index);
}

std::size_t set_path_size(PlatDeviceSet* set, std::uint32_t index) {
  return path_list_path_size(&as_board_set(set)->boards, index);
}

bool set_path(PlatDeviceSet* set, std::uint32_t index, char* path, std::size_t size) {
  return path_list_path(&as_board_set(set)->boards, index, path, size);
}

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

// When a read with a time-out must have its whole frame: every wait of the read,
// however the frame comes in pieces, ends by then.
struct Deadline {
  std::uint32_t timeout_ms;  // PLAT_WAIT_INFINITE: no deadline
  Clock::time_point at;
};

Deadline deadline_after(std::uint32_t timeout_ms) {
  if (timeout_ms == PLAT_WAIT_INFINITE) return {timeout_ms, {}};
  return {timeout_ms, Clock::now() + std::chrono::milliseconds(timeout_ms)};
}

std::uint32_t remaining_ms(const Deadline& deadline) { return remaining_ms(deadline.timeout_ms, deadline.at); }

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

unsigned char* inbox_at(VirtualPipe* self, std::size_t offset) { return self->inbox.data() + offset; }

// Takes up to `length` bytes out of the inbox; the count taken.
std::uint32_t take_from_inbox(VirtualPipe* self, unsigned char* bytes, std::uint32_t length) {
  std::size_t take = std::min<std::size_t>(length, inbox_count(self));
  std::memcpy(bytes, inbox_at(self, self->inbox_start), take);
  self->inbox_start += take;
  if (self->inbox_start == self->inbox_end) self->inbox_start = self->inbox_end = 0;
  return static_cast<std::uint32_t>(take);
}

// A socket time-out this close to the one wanted is left as it is: a wait may then end
// this much early (the read looks again) or late, and a frame that comes in many
// pieces costs no call per piece to set it.
constexpr std::uint32_t TIMEOUT_SLACK_MS = 20;

// Never asked for 0, which the socket would take as no limit.
bool set_receive_timeout(VirtualPipe* self, std::uint32_t timeout_ms) {
  std::uint32_t current = self->receive_timeout_ms;
  if (current == timeout_ms) return true;
  bool both_bounded = current != PLAT_WAIT_INFINITE && timeout_ms != PLAT_WAIT_INFINITE;
  if (both_bounded && (current > timeout_ms ? current - timeout_ms : timeout_ms - current) <= TIMEOUT_SLACK_MS) {
    return true;
  }
  timeval limit = receive_limit(timeout_ms);
  if (setsockopt(self->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  self->receive_timeout_ms = timeout_ms;
  return true;
}

// One receive of whatever has arrived into `parts` and then the inbox's free room,
// waiting until the deadline when nothing has. The bytes beyond `parts` are counted
// into the inbox; `received` is the whole count.
PlatIoStatus receive_into(VirtualPipe* self, const iovec* parts, int count, std::size_t inbox_room,
                          const Deadline& deadline, std::size_t* received) {
  iovec slots[3];
  std::copy(parts, parts + count, slots);
  slots[count] = {inbox_at(self, self->inbox_end), inbox_room};
  msghdr message{};
  message.msg_iov = slots;
  message.msg_iovlen = static_cast<std::size_t>(count) + 1;
  std::size_t front = 0;
  for (int i = 0; i < count; ++i) front += parts[i].iov_len;
  for (;;) {
    // A socket time-out of zero would mean none at all.
    std::uint32_t wait_ms = remaining_ms(deadline);
    int flags = wait_ms == 0 ? MSG_DONTWAIT : 0;
    if (wait_ms != 0 && !set_receive_timeout(self, wait_ms)) return PlatIoStatus::failed;
    ssize_t n = recvmsg(self->fd, &message, flags);
    if (n > 0) {
      *received = static_cast<std::size_t>(n);
      if (*received > front) self->inbox_end += *received - front;
      return PlatIoStatus::ok;
    }
    // Interrupted, or the socket's limit ran out near the deadline: wait out what is
    // left of it.
    bool waited_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (waited_out && wait_ms == 0) return PlatIoStatus::timed_out;
    if (waited_out || (n < 0 && errno == EINTR)) continue;
    self->gone = true;
    return PlatIoStatus::device_gone;
  }
}

// One receive into the inbox of whatever has arrived, waiting until the deadline when
// nothing has.
PlatIoStatus fill_inbox(VirtualPipe* self, const Deadline& deadline) {
  if (self->inbox_start > 0) {
    std::memmove(inbox_at(self, 0), inbox_at(self, self->inbox_start), inbox_count(self));
    self->inbox_end -= self->inbox_start;
    self->inbox_start = 0;
  }
  std::size_t received = 0;
  return receive_into(self, nullptr, 0, INBOX_SIZE - self->inbox_end, deadline, &received);
}

// Fills the inbox until it holds a whole count; on a time-out the start of the count
// stays there for the next read.
PlatIoStatus receive_rest_of_count(VirtualPipe* self, const Deadline& deadline) {
  while (inbox_count(self) < 4) {
    PlatIoStatus status = fill_inbox(self, deadline);
    if (status != PlatIoStatus::ok) return status;
  }
  return PlatIoStatus::ok;
}

// Receives `length` bytes of the frame, `*got` of them so far. Once the inbox is empty
// they go straight into the buffer, with what follows them into the inbox.
PlatIoStatus receive_all(VirtualPipe* self, unsigned char* bytes, std::uint32_t length, const Deadline& deadline,
                         std::uint32_t* got) {
  *got = take_from_inbox(self, bytes, length);
  while (*got < length) {
    iovec rest = {bytes + *got, length - *got};
    std::size_t received = 0;
    PlatIoStatus status = receive_into(self, &rest, 1, INBOX_SIZE, deadline, &received);
    if (status != PlatIoStatus::ok) return status;
    *got += static_cast<std::uint32_t>(std::min<std::size_t>(received, length - *got));
  }
  return PlatIoStatus::ok;
}

// A read that ran out of time in the middle of its frame hands out nothing: the bytes
// it had put in the caller's buffer go back to the (then empty) inbox, so that the next
// read delivers the frame from there.
void hold_back(VirtualPipe* self, const unsigned char* bytes, std::uint32_t count) {
  if (self->inbox.size() < count) self->inbox.resize(count);
  std::memcpy(inbox_at(self, 0), bytes, count);
  self->inbox_start = 0;
  self->inbox_end = count;
}

std::uint32_t frame_count(const unsigned char* header) {
  return static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16) |
         static_cast<std::uint32_t>(header[3]) << 24;
}

// Takes the whole count at the front of the inbox as the frame now being read.
void take_count_from_inbox(VirtualPipe* self) {
  self->frame_remaining = frame_count(inbox_at(self, self->inbox_start));
  self->inbox_start += 4;
  if (self->inbox_start == self->inbox_end) self->inbox_start = self->inbox_end = 0;
}

// With the inbox empty, one receive puts the count in `header`, the bytes after it
// straight into the caller's buffer and what follows into the inbox. The buffer and the
// inbox together take no more than the inbox holds, so that bytes of the next frame that
// land in the buffer always fit back in front of the inbox. Sets frame_remaining from
// the count; `landed` is how many bytes of the frame are in the buffer.
PlatIoStatus receive_header_and_bytes(VirtualPipe* self, unsigned char* bytes, std::uint32_t length,
                                      const Deadline& deadline, std::uint32_t* landed) {
  *landed = 0;
  unsigned char header[4];
  std::size_t direct = std::min<std::size_t>(length, INBOX_SIZE);
  iovec parts[2] = {{header, 4}, {bytes, direct}};
  std::size_t received = 0;
  PlatIoStatus status = receive_into(self, parts, 2, INBOX_SIZE - direct, deadline, &received);
  if (status != PlatIoStatus::ok) return status;
  if (received < 4) {
    // Only the start of the count: the rest of it comes through the inbox.
    std::memcpy(inbox_at(self, 0), header, received);
    self->inbox_end = received;
    status = receive_rest_of_count(self, deadline);
    if (status == PlatIoStatus::ok) take_count_from_inbox(self);
    return status;
  }
  std::uint32_t count = frame_count(header);
  std::size_t after_count = std::min(received - 4, direct);
  *landed = static_cast<std::uint32_t>(std::min<std::size_t>(after_count, count));
  if (after_count > *landed) {
    // The next frame has begun in the buffer: it goes back in front of the inbox.
    std::size_t excess = after_count - *landed;
    std::memmove(inbox_at(self, excess), inbox_at(self, 0), self->inbox_end);
    std::memcpy(inbox_at(self, 0), bytes + *landed, excess);
    self->inbox_end += excess;
  }
  self->frame_remaining = count - *landed;
  return PlatIoStatus::ok;
}

PlatIoStatus read_frame(BoardPipe* pipe, void* buffer, std::uint32_t length, std::uint32_t* transferred,
                        PlatOverlapped*, std::uint32_t timeout_ms) {
  VirtualPipe* self = as_virtual(pipe);
  *transferred = 0;
  if (self->gone) return PlatIoStatus::device_gone;
  auto* bytes = static_cast<unsigned char*>(buffer);
  Deadline deadline = deadline_after(timeout_ms);
  std::uint32_t landed = 0;  // bytes of this frame already in the buffer
  if (self->frame_remaining == 0) {
    // Nothing is taken until the whole count is there, so a read that times out
    // consumes nothing.
    PlatIoStatus status = PlatIoStatus::ok;
    if (inbox_count(self) == 0) {
      status = receive_header_and_bytes(self, bytes, length, deadline, &landed);
    } else {
      status = receive_rest_of_count(self, deadline);
      if (status == PlatIoStatus::ok) take_count_from_inbox(self);
    }
    if (status != PlatIoStatus::ok) return status;
  }
  std::uint32_t frame_left = self->frame_remaining + landed;  // this frame's bytes not yet handed out
  std::uint32_t take = std::min(length - landed, self->frame_remaining);
  std::uint32_t got = 0;
  PlatIoStatus status = receive_all(self, bytes + landed, take, deadline, &got);
  if (status == PlatIoStatus::timed_out) {
    hold_back(self, bytes, landed + got);
    self->frame_remaining = frame_left;
    return status;
  }
  if (status != PlatIoStatus::ok) return status;
  self->frame_remaining -= take;
  *transferred = landed + take;
  return PlatIoStatus::ok;
}

PlatIoStatus write_frame(BoardPipe* pipe, const void* buffer, std::uint32_t length, std::uint32_t* transferred,
                         PlatOverlapped*, std::uint32_t timeout_ms) {
  VirtualPipe* self = as_virtual(pipe);
  *transferred = 0;
  if (self->gone) return PlatIoStatus::device_gone;
  std::size_t sent = 0;
  Clock::time_point deadline{};
  bool waited = false;
  for (;;) {
    int error = send_frame(self->fd, buffer, length, MSG_DONTWAIT, &sent);
    if (error == 0) break;
    if (error != EAGAIN) {
      self->gone = gone_error(error) || self->gone;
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
      *transferred = sent > FRAME_COUNT_SIZE ? static_cast<std::uint32_t>(sent - FRAME_COUNT_SIZE) : 0;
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
    .name = "virtual",
    .source = BoardSource::virtual_boards,
    .owns = owns_any,
    .set_open = open_set,
    .set_close = close_set,
    .set_enum = enum_set,
    .set_path_size = set_path_size,
    .set_path = set_path,
    .pipe_open = open_socket,
    .pipe_close = close_socket,
    .pipe_write = write_frame,
    .pipe_read = read_frame,
    .pipe_cancel = cancel_nothing,
};
