/*
 * Moves length-prefixed frames over a pair of Unix stream sockets, one for each direction. Sending
 * gathers the count and the payload into one message and carries on after partial writes;
 * receiving goes through a RawReader, whose buffer holds whatever has arrived between start and
 * end. Both receive calls share one parser, so they can be mixed on a reader. After
 * raw_open_board, the IN descriptor must go through raw_reader_init before the first receive.
 */
#include "bench/raw/raw_frames.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

int raw_connect(const char* path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int raw_open_board(const char* board_folder, int* out_fd, int* in_fd) {
  char path[512];
  snprintf(path, sizeof path, "%s/PIPE_0x01", board_folder);
  *out_fd = raw_connect(path);
  snprintf(path, sizeof path, "%s/PIPE_0x00", board_folder);
  *in_fd = raw_connect(path);
  if (*out_fd < 0 || *in_fd < 0) return -1;
  /* A recv that gets nothing for 3 seconds then fails, so a silent board ends a receive with -1
     instead of blocking for good. */
  struct timeval limit = {3, 0};
  return setsockopt(*in_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

/* Negative descriptors are skipped, so a pair of which only one side connected can be passed. */
void raw_close_board(int out_fd, int in_fd) {
  if (out_fd >= 0) close(out_fd);
  if (in_fd >= 0) close(in_fd);
}

int raw_send_frame(int fd, const void* data, uint32_t length) {
  unsigned char header[4] = {(unsigned char)length, (unsigned char)(length >> 8), (unsigned char)(length >> 16),
                             (unsigned char)(length >> 24)};
  struct iovec parts[2] = {{header, 4}, {(void*)data, length}};
  size_t left = 4 + (size_t)length;
  int part = 0;
  while (left > 0) {
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = parts + part;
    message.msg_iovlen = (size_t)(2 - part);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd wait = {fd, POLLOUT, 0};
      if (poll(&wait, 1, 3000) <= 0) return -1;
      continue;
    }
    if (n <= 0) return -1;
    /* A short send resumes mid-part: with a 10-byte payload and n = 6, the 4-byte header is used
       up, n drops to 2, and the payload part advances by 2 with 8 bytes left. */
    left -= (size_t)n;
    while (part < 2 && (size_t)n >= parts[part].iov_len) n -= (ssize_t)parts[part++].iov_len;
    if (part < 2) {
      parts[part].iov_base = (char*)parts[part].iov_base + n;
      parts[part].iov_len -= (size_t)n;
    }
  }
  return 0;
}

void raw_reader_init(RawReader* reader, int fd) {
  reader->fd = fd;
  reader->start = reader->end = 0;
}

int64_t raw_receive_frame(RawReader* reader, void* data, uint32_t capacity) {
  const unsigned char* frame = NULL;
  int64_t length = raw_receive_frame_in_place(reader, &frame, capacity);
  if (length > 0) memcpy(data, frame, (size_t)length);
  return length;
}

int64_t raw_receive_frame_in_place(RawReader* reader, const unsigned char** data, uint32_t capacity) {
  for (;;) {
    size_t have = reader->end - reader->start;
    const unsigned char* at = reader->bytes + reader->start;
    if (have >= 4) {
      uint32_t length = (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
      /* Count and payload must fit the buffer together, so 65532 is the longest frame whatever the
         capacity. A refused frame is not consumed. */
      if (length > capacity || length > sizeof reader->bytes - 4) return -1;
      if (have >= 4 + (size_t)length) {
        *data = at + 4;
        reader->start += 4 + (size_t)length;
        return length;
      }
    }
    /* Moving the partial frame to the front leaves recv room for the rest of it; this overwrites
       frames handed out earlier. */
    if (reader->start > 0) {
      memmove(reader->bytes, at, have);
      reader->start = 0;
      reader->end = have;
    }
    ssize_t n = recv(reader->fd, reader->bytes + reader->end, sizeof reader->bytes - reader->end, 0);
    if (n <= 0) return -1;
    reader->end += (size_t)n;
  }
}

int raw_send_block(int fd, uint32_t command, uint32_t param, uint32_t length) {
  uint32_t block[3] = {command, param, length};
  return raw_send_frame(fd, block, sizeof block);
}

static double seconds_of(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

double raw_thread_cpu_seconds(void) { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }
double raw_wall_seconds(void) { return seconds_of(CLOCK_MONOTONIC); }
