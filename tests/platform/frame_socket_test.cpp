// The virtual boards' frame writer and socket set-up, shared by the host's back end,
// the simulator and the hostile board.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/posix/frame_socket.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Whatever has arrived on `fd`, without waiting.
Bytes take_waiting(int fd) {
  Bytes taken;
  unsigned char chunk[65536];
  // The loop ends both on 0, when the peer has closed, and on -1, when nothing waits, so an empty
  // result does not tell the two apart.
  ssize_t n = 0;
  while ((n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) taken.insert(taken.end(), chunk, chunk + n);
  return taken;
}

Bytes framed(const Bytes& payload) {
  Bytes out(FRAME_COUNT_SIZE);
  encode_frame_count(static_cast<std::uint32_t>(payload.size()), out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Owns both ends. -1 marks an end as already closed: a test that closes one itself must set it to
// -1, or the destructor would close that number again.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

TEST(FrameCount, IsLittleEndian) {
  unsigned char header[FRAME_COUNT_SIZE];
  encode_frame_count(0x04030201u, header);
  EXPECT_EQ(Bytes(header, header + FRAME_COUNT_SIZE), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(decode_frame_count(header), 0x04030201u);
  // With all bits set, a top byte widened as a signed value or a lost bit would change the result.
  const unsigned char most[FRAME_COUNT_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_frame_count(most), 0xFFFFFFFFu);
}

TEST(SendFrame, WholeFrameIsTheCountThenTheBytes) {
  SocketPair pair;
  EXPECT_TRUE(send_whole_frame(pair.fds[0], "abc", 3));
  // An empty frame still sends its count, so the peer sees 4 + 3 + 4 = 11 bytes in all.
  EXPECT_TRUE(send_whole_frame(pair.fds[0], "", 0));
  EXPECT_EQ(take_waiting(pair.fds[1]), (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));
}

TEST(SendFrame, FullSocketGoesOnWhereItStopped) {
  SocketPair pair;
  int small = 4096;
  // Keeps the send buffer far below the 1 MiB payload, so the first send has to stop part way.
  ASSERT_EQ(setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Bytes payload(1 << 20);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each repeat, so a block lost or
  // sent twice shows in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const auto length = static_cast<std::uint32_t>(payload.size());

  // Holds the place to resume from and counts the header too: a finished frame ends at 4 + 1048576
  // = 1048580. It must go back into each call unchanged.
  std::size_t sent = 0;
  int error = send_frame(pair.fds[0], payload.data(), length, MSG_DONTWAIT, &sent);
  ASSERT_EQ(error, EAGAIN);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, FRAME_COUNT_SIZE + payload.size());
  Bytes received = take_waiting(pair.fds[1]);
  int rounds = 0;
  // Draining the other end makes room for the next call; the round limit ends the loop if nothing
  // moves.
  while (error == EAGAIN && ++rounds < 100000) {
    std::size_t before = sent;
    error = send_frame(pair.fds[0], payload.data(), length, MSG_DONTWAIT, &sent);
    EXPECT_GE(sent, before);
    Bytes more = take_waiting(pair.fds[1]);
    received.insert(received.end(), more.begin(), more.end());
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sent, FRAME_COUNT_SIZE + payload.size());
  // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of bytes.
  EXPECT_TRUE(received == framed(payload));
}

TEST(SendFrame, GonePeerFailsWithoutASignal) {
  SocketPair pair;
  close(pair.fds[1]);
  pair.fds[1] = -1;
  std::size_t sent = 0;
  // The flags are 0, so the test asks for no signal suppression itself; a SIGPIPE would by default
  // end the program instead of giving EPIPE.
  EXPECT_EQ(send_frame(pair.fds[0], "abc", 3, 0, &sent), EPIPE);
  EXPECT_FALSE(send_whole_frame(pair.fds[0], "abc", 3));
}

TEST(UnixSockets, ListenInPlaceOfAnOldSocketAndConnect) {
  char folder[] = "/tmp/frame_socket.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/PIPE_0x00";
  EXPECT_EQ(connect_unix(path.c_str()), -1);

  int first = listen_unix(path.c_str());
  ASSERT_GE(first, 0);
  close(first);  // its socket file stays behind
  // A plain bind would fail on the leftover file, so listen_unix has to replace it.
  int listener = listen_unix(path.c_str());
  ASSERT_GE(listener, 0);
  int client = connect_unix(path.c_str());
  ASSERT_GE(client, 0);
  // One thread can do both ends, because connect completes once the connection is queued at the
  // listener.
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(send_whole_frame(client, "x", 1));
  unsigned char got[5] = {};
  EXPECT_EQ(recv(server, got, sizeof got, MSG_WAITALL), 5);
  EXPECT_EQ(Bytes(got, got + 5), (Bytes{1, 0, 0, 0, 'x'}));

  // A Unix socket address holds 108 bytes on Linux; a longer path must be refused, not cut to
  // another name.
  const std::string too_long = std::string(folder) + "/" + std::string(200, 'n');
  EXPECT_EQ(listen_unix(too_long.c_str()), -1);
  EXPECT_EQ(connect_unix(too_long.c_str()), -1);
  for (int fd : {server, client, listener}) close(fd);
  // rmdir removes only an empty folder, so the socket file goes first.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
