// The remote file operations: modes, reads, writes, seeks and console streams, and
// every failure of the handlers, through a simulated board's requests.
#include "usbio/file_table.h"
#include "usbio/remote_file.h"
#include "usbio/service_transfer.h"
#include "usbio_harness.h"

using namespace usbiotest;
using sim::HostIo;
using sim::HostLink;
using sim::UsbBlock;

namespace {

// Minus one in the unsigned param of a reply. The tests expect it for an operation that was
// refused, such as reading a file opened for appending only, seeking to a negative position or
// using a closed handle.
constexpr std::uint32_t FAILED = 0xFFFFFFFF;

// A reply as the board saw it.
struct Reply {
  // Not simply a byte count. A file read that gets all it asked for has the count here, but one
  // that meets the end has 0: reading 10 bytes of "abc" gives {0, 3, "abc"}. Console reads give
  // the count either way, and seeks give the new position.
  std::uint32_t param;
  // The number of data bytes that follow the reply block of a read; 0 in the replies to writes and
  // seeks.
  std::uint32_t length;
  // Filled by read_reply alone; request_reply leaves it empty.
  std::string data;
  bool operator==(const Reply&) const = default;
};

// Lets GoogleTest print a mismatch in readable form. The signed cast shows FAILED as -1.
std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  return out << "{" << static_cast<std::int32_t>(reply.param) << ", " << reply.length << ", \"" << reply.data << "\"}";
}

// The answer to a read is a block and then, only if its length is not 0, one transfer of data.
// Waiting for data after a zero length would leave the two sides out of step. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
Reply read_reply(std::uint32_t handle, std::uint32_t count, HostLink& link) {
  link.send_block({USBIO_FILE_READ, handle, count}, false);
  UsbBlock block;
  EXPECT_TRUE(link.receive_block(block));
  EXPECT_EQ(block.command, USBIO_FILE_READ_REPLY);
  Reply reply{block.param, block.length, ""};
  if (block.length > 0) {
    sim::Frame data;
    EXPECT_TRUE(link.receive(data));  // one transfer
    reply.data.assign(data.begin(), data.end());
  }
  return reply;
}

// Sends a request with its data, if any, and takes the reply block. Empty data means no second
// transfer at all, not one of zero length, so it suits requests whose length is 0 or that carry no
// data.
Reply request_reply(HostLink& link, const UsbBlock& request, const std::string& data, std::uint32_t reply_code) {
  link.send_block(request, false);
  if (!data.empty()) send_text(link, data);
  UsbBlock block;
  EXPECT_TRUE(link.receive_block(block));
  EXPECT_EQ(block.command, reply_code);
  return {block.param, block.length, ""};
}

// Each mode word is tried on a missing file, then on a file holding "abc", once for writing and
// once for reading. For 0x410A the write lands at the end ("abcZ") and reading is allowed; for
// 0x4302 the open empties the file, so the write leaves "Z" and the read finds nothing. The last
// two rows must act just as 0x4002 does.
TEST(UsbioFiles, ModeWordsOpenAsTheirModeStrings) {
  struct Case {
    std::uint32_t mode;
    bool creates;         // a missing file is created (handle not 0)
    std::string written;  // "abc" after an open and a write of "Z"
    Reply read;           // reading 10 bytes of "abc" after an open
  } cases[] = {
      {0x4000, false, "abc", {0, 3, "abc"}},     {0x4002, false, "Zbc", {0, 3, "abc"}},
      {0x4109, true, "abcZ", {FAILED, 0, ""}},   {0x410A, true, "abcZ", {0, 3, "abc"}},
      {0x4301, true, "Z", {FAILED, 0, ""}},      {0x4302, true, "Z", {0, 0, ""}},
      {0x8000, false, "abc", {0, 3, "abc"}},     {0x8301, true, "Z", {FAILED, 0, ""}},
      {0x0001, false, "Zbc", {0, 3, "abc"}},     {0x4300, false, "Zbc", {0, 3, "abc"}},
  };
  std::string folder = fresh_folder("modes");
  ServiceBench bench;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode);
    // The rows share one folder, so the mode, in decimal here, keeps their files apart.
    std::string missing = folder + "/missing" + std::to_string(c.mode);
    std::string target = folder + "/target" + std::to_string(c.mode);
    std::uint32_t created = 0;
    std::int32_t wrote = 0;
    Reply read{};
    EXPECT_EQ(bench.serve([&](HostLink& link) {
      HostIo io(link);
      created = io.open(missing, c.mode);
      // The file has to exist before the open, since some of the modes do not create one.
      write_file(target, "abc");
      std::uint32_t file = io.open(target, c.mode);
      wrote = io.write(file, "Z");
      io.close(file);
      // The handle does not matter, only the wait for an answer: without it the file could be
      // looked at before the written byte has reached it.
      io.seek(0, 0, HostIo::FROM_START);  // answered once the close is done
      EXPECT_EQ(read_file(target), c.written);
      // Puts back the content that the write changed, so that the read does not depend on it.
      write_file(target, "abc");
      file = io.open(target, c.mode);
      read = read_reply(file, 10, link);
      io.stop();
    }),
              START_LINE);
    EXPECT_EQ(created != 0, c.creates);
    EXPECT_EQ(std::filesystem::exists(missing), c.creates);
    // A row whose file keeps "abc" is a mode without write access, where the write answers -1;
    // otherwise the one byte is counted.
    EXPECT_EQ(wrote, c.written == "abc" ? -1 : 1);
    EXPECT_EQ(read, c.read);
  }
}

// One handle goes through reads, a write and seeks, so each reply depends on the position the last
// one left. Reading 4 bytes leaves it at 4, "ab" replaces "45", and the next read starts at 6 and
// gives "6789". C streams need a repositioning between reading and writing, yet the board sends
// none here.
TEST(UsbioFiles, ReadsWritesAndSeeksOnOneFile) {
  std::string folder = fresh_folder("rw");
  write_file(folder + "/data", "0123456789");
  ServiceBench bench;
  std::vector<Reply> replies;
  bench.serve([&](HostLink& link) {
    HostIo io(link);
    std::uint32_t file = io.open(folder + "/data", HostIo::UPDATE_TEXT);
    replies.push_back(read_reply(file, 4, link));
    replies.push_back(request_reply(link, {USBIO_FILE_WRITE, file, 2}, "ab", USBIO_FILE_WRITE_REPLY));
    replies.push_back(read_reply(file, 10, link));  // reaches the end in the middle
    replies.push_back(read_reply(file, 10, link));  // at the end
    // From position 6 + 4 = 10 the seeks lead to 10, 3, 5, 1 and 9; the one to -1 is refused, and
    // 20, past the end, is allowed.
    for (auto [code, offset] : std::initializer_list<std::pair<std::uint32_t, std::int32_t>>{
             {USBIO_FILE_SEEK_END, 0}, {USBIO_FILE_SEEK_SET, 3}, {USBIO_FILE_SEEK_CUR, 2},
             {USBIO_FILE_SEEK_CUR, -4}, {USBIO_FILE_SEEK_END, -1}, {USBIO_FILE_SEEK_SET, -1},
             {USBIO_FILE_SEEK_SET, 20}}) {
      // A seek carries its offset in the length field, so a negative one travels as its unsigned
      // 32-bit pattern.
      replies.push_back(
          request_reply(link, {code, file, static_cast<std::uint32_t>(offset)}, "", USBIO_FILE_SEEK_REPLY));
    }
    replies.push_back(read_reply(file, 3, link));  // after seeking past the end
    io.stop();
  });
  std::vector<Reply> expected = {
      {4, 4, "0123"}, {2, 2, ""}, {0, 4, "6789"}, {0, 0, ""},
      {0, 10, ""},    {0, 3, ""}, {0, 5, ""},     {0, 1, ""}, {0, 9, ""}, {FAILED, 0, ""}, {0, 20, ""},
      {0, 0, ""},
  };
  EXPECT_EQ(replies, expected);
  // Seeking to 20 without writing there must not make the file longer.
  EXPECT_EQ(read_file(folder + "/data"), "0123ab6789");
}

// "W" replaces the "w" at offset 6, so the read begins at 7 and gets the four bytes "orld". It
// asked for 10, hence the param of 0.
TEST(UsbioFiles, ReadAfterWriteOnAnUpdateStreamSeesTheWrite) {
  std::string folder = fresh_folder("update");
  ServiceBench bench;
  Reply read{};
  bench.serve([&](HostLink& link) {
    HostIo io(link);
    std::uint32_t file = io.open(folder + "/f", HostIo::WRITE_UPDATE_TEXT);
    io.write(file, "hello world");
    io.seek(file, 6, HostIo::FROM_START);
    io.write(file, "W");
    read = read_reply(file, 10, link);  // straight after the write
    io.stop();
  });
  EXPECT_EQ(read, (Reply{0, 4, "orld"}));
  EXPECT_EQ(read_file(folder + "/f"), "hello World");
}

TEST(UsbioFiles, InvalidHandlesAnswerMinusOneAndTheServiceGoesOn) {
  std::string folder = fresh_folder("invalid");
  ServiceBench bench;
  std::vector<Reply> replies;
  std::string output = bench.serve([&](HostLink& link) {
    HostIo io(link);
    std::uint32_t file = io.open(folder + "/f", HostIo::WRITE_UPDATE_TEXT);
    std::uint32_t closed = io.open(folder + "/g", HostIo::WRITE_UPDATE_TEXT);
    io.close(closed);
    // 1 and 2 are the console's output handles, which cannot be read.
    for (std::uint32_t handle : {1u, 2u, closed, file + 7, 0xFFFFFFFFu}) {
      replies.push_back(read_reply(handle, 5, link));
    }
    // Handle 0 is console input and cannot be written. The three bytes sent with a refused write
    // must still be taken from the pipe, or they would be read as the next request.
    for (std::uint32_t handle : {0u, closed, file + 7, 0xFFFFFFFFu}) {
      replies.push_back(request_reply(link, {USBIO_FILE_WRITE, handle, 3}, "abc", USBIO_FILE_WRITE_REPLY));
    }
    // The console handles cannot be positioned, so a seek on them fails like one on a closed file.
    for (std::uint32_t handle : {0u, 1u, 2u, closed}) {
      replies.push_back(request_reply(link, {USBIO_FILE_SEEK_SET, handle, 0}, "", USBIO_FILE_SEEK_REPLY));
    }
    io.print("still served\n");
    io.stop();
  });
  EXPECT_EQ(output, START_LINE + "<SRC> still served\n");
  // Five reads, four writes and four seeks make the 13 replies.
  EXPECT_EQ(replies, std::vector<Reply>(13, Reply{FAILED, 0, ""}));
}

// A count of n gives at most n - 1 characters and stops after a newline, as fgets does. A count of
// 5 takes "seco" from "second\n" and the next read goes on with "nd\n". Counts 0 and 1 leave no
// room for a character and must not use up input: the read after them still starts at the "l" of
// "last".
TEST(UsbioFiles, ConsoleInputGivesOneLineOfAtMostNMinusOneCharacters) {
  ServiceBench bench;
  const char input[] = "first line\nsecond\nlast \0 with zero";
  // The explicit size keeps the zero byte inside the input and drops only the literal's own
  // terminator.
  set_console_input(std::string(input, sizeof input - 1));
  std::vector<Reply> replies;
  bench.serve([&](HostLink& link) {
    HostIo io(link);
    for (std::uint32_t count : {100u, 5u, 100u, 0u, 1u, 2u, 15u, 100u, 100u}) {
      replies.push_back(read_reply(0, count, link));
    }
    io.stop();
  });
  // The zero byte counts like any other character: a count of 15 gives 14 characters with the zero
  // among them.
  std::vector<Reply> expected = {
      {11, 11, "first line\n"}, {4, 4, "seco"}, {3, 3, "nd\n"}, {0, 0, ""}, {0, 0, ""}, {1, 1, "l"},
      {14, 14, std::string("ast \0 with zer", 14)}, {1, 1, "o"}, {0, 0, ""},
  };
  EXPECT_EQ(replies, expected);
}

// The end of input is answered with 0 and no data, not with the minus one of an invalid handle.
TEST(UsbioFiles, ConsoleInputAtItsEndAnswersZero) {
  ServiceBench bench;
  Reply reply{};
  bench.serve([&](HostLink& link) {
    HostIo io(link);
    reply = read_reply(0, 100, link);
    io.stop();
  });
  EXPECT_EQ(reply, (Reply{0, 0, ""}));
}

// The text must never serve as a format string, so the percent signs come out as sent. The prefix
// belongs to each write, not to each line: "par" and "t\n" give "<SRC> par<SRC> t\n", and an empty
// write prints the prefix alone.
TEST(UsbioFiles, ConsoleWritesPrintTheirTextAfterThePrefix) {
  ServiceBench bench;
  std::vector<Reply> replies;
  std::string output = bench.serve([&](HostLink& link) {
    // "cut\0hidden" is built with its length of 10. Only "cut" is printed, but the reply counts
    // all 10 bytes.
    for (const std::string& text : {std::string("50% done, %s %d %n\n"), std::string("par"), std::string("t\n"),
                                    std::string("cut\0hidden", 10), std::string()}) {
      replies.push_back(request_reply(link, {USBIO_FILE_WRITE, 1, static_cast<std::uint32_t>(text.size())}, text,
                                      USBIO_FILE_WRITE_REPLY));
    }
    replies.push_back(request_reply(link, {USBIO_FILE_WRITE, 2, 6}, "error\n", USBIO_FILE_WRITE_REPLY));
    HostIo(link).stop();
  });
  EXPECT_EQ(output, START_LINE + "<SRC> 50% done, %s %d %n\n<SRC> par<SRC> t\n<SRC> cut<SRC> <SRC> error\n");
  std::vector<Reply> expected = {{19, 19, ""}, {3, 3, ""}, {2, 2, ""}, {10, 10, ""}, {0, 0, ""}, {6, 6, ""}};
  EXPECT_EQ(replies, expected);
}

// The name ends at its first zero or at the end of the block, whichever comes first. "/named"
// without a zero therefore opens, and "/junk" after the zero is ignored. "/nam" without a zero
// must not open, because no such file exists and the mode does not create one.
TEST(UsbioFiles, OpenInformationBlocksAreReadOnlyWithinTheirLength) {
  std::string folder = fresh_folder("blocks");
  write_file(folder + "/named", "n");
  struct Case {
    const char* what;
    std::string block;
    bool opens;
  } cases[] = {
      {"empty", "", false},
      {"part of the mode word", std::string("\x00\x40\x00", 3), false},
      {"mode word only", open_block(0x4000, "", false), false},
      {"empty name", open_block(0x4000, ""), false},
      {"name without its zero", open_block(0x4000, folder + "/named", false), true},
      {"bytes after the zero", open_block(0x4000, folder + "/named") + "/junk", true},
      {"name cut short", open_block(0x4000, folder + "/nam", false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceBench bench;
    Reply reply{};
    std::string output = bench.serve([&](HostLink& link) {
      reply = request_reply(link, {USBIO_FILE_OPEN, 0, static_cast<std::uint32_t>(c.block.size())}, c.block,
                            USBIO_FILE_OPEN_REPLY);
      HostIo(link).print("goes on");
      HostIo(link).stop();
    });
    // A refused open prints no message and the service carries on, unlike a block that arrives
    // shorter than announced.
    EXPECT_EQ(output, START_LINE + "<SRC> goes on");
    EXPECT_EQ(reply.param != 0, c.opens);
  }
}

// Failures that end the service: the message, the reply (if any), and nothing served
// afterwards.
TEST(UsbioFiles, HandlerFailuresEndTheService) {
  // The oversized requests ask for one byte more than the limit, or for far more. The count
  // 0xFFFFFFFD would become 1 if 4 were added in 32 bits, so a size check made after such an
  // addition would let it through.
  struct Case {
    const char* what;
    UsbBlock request;
    std::string data;  // sent as one transfer after the request, when not empty
    // Needed because empty data in this table means that no transfer is sent.
    bool zero_length;  // a zero-length transfer instead
    bool replies;
    Reply reply;
    const char* message;
  } cases[] = {
      {"open: buffer not allocated", {USBIO_FILE_OPEN, 0, MAX_REQUEST_BYTES + 1}, "", false, true, {0, 0, ""},
       "\n\nError allocating memory for FILE OPEN"},
      {"open: block short", {USBIO_FILE_OPEN, 0, 20}, std::string("\0\x40\0", 3), false, true, {0, 0, ""},
       "\n\nError READING INFO for FILE OPEN"},
      {"open: block empty", {USBIO_FILE_OPEN, 0, 20}, "", true, true, {0, 0, ""},
       "\n\nError READING INFO for FILE OPEN"},
      {"read: buffer not allocated", {USBIO_FILE_READ, 0, MAX_REQUEST_BYTES + 1}, "", false, false, {},
       "\n\nError allocating memory for FILE READ"},
      {"read: count that wraps with 4 more", {USBIO_FILE_READ, 5, 0xFFFFFFFD}, "", false, false, {},
       "\n\nError allocating memory for FILE READ"},
      {"write: buffer not allocated", {USBIO_FILE_WRITE, 1, 0xFFFFFFFF}, "", false, false, {},
       "\n\nError allocating memory for FILE WRITE"},
      {"write: data short", {USBIO_FILE_WRITE, 1, 10}, "abcd", false, true, {FAILED, 0, ""},
       "\n\nError READING data for FILE WRITE"},
      {"write: data empty", {USBIO_FILE_WRITE, 1, 10}, "", true, true, {FAILED, 0, ""},
       "\n\nError READING data for FILE WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceBench bench;
    Reply reply{};
    std::string output = bench.serve([&](HostLink& link) {
      link.send_block(c.request, false);
      if (!c.data.empty() || c.zero_length) send_text(link, c.data);
      if (c.replies) {
        UsbBlock block;
        ASSERT_TRUE(link.receive_block(block));
        // The read rows expect no reply and never get here, so a choice between open and write is
        // enough.
        EXPECT_EQ(block.command, c.request.command == USBIO_FILE_OPEN ? USBIO_FILE_OPEN_REPLY : USBIO_FILE_WRITE_REPLY);
        reply = {block.param, block.length, ""};
      }
      link.send_block({USBIO_FILE_WRITE, 1, 10}, false);  // not served any more
      send_text(link, "not served");
    });
    EXPECT_EQ(output, START_LINE + c.message);
    // Rows without a reply compare two empty Reply values; the count of transfers below shows that
    // none was sent.
    EXPECT_EQ(reply, c.reply);
    // Nothing but the start request and the one reply went to the board.
    std::string log = bench.transfers();
    std::size_t outs = 0;
    for (std::size_t at = log.find("B0 OUT"); at != std::string::npos; at = log.find("B0 OUT", at + 1)) ++outs;
    EXPECT_EQ(outs, c.replies ? 2u : 1u) << log;
  }
}

// Replies that cannot be written because the board went away in between.
TEST(UsbioFiles, RepliesThatCannotBeWritten) {
  std::string folder = fresh_folder("cut");
  std::string big(4 * 1024 * 1024 + 1, 'x');  // more than a socket buffer takes
  write_file(folder + "/big", big);
  struct Case {
    const char* what;
    int cut_at;  // the host's write (from 0, the start request) that the board is gone after
    std::function<void(HostLink&)> requests;
    const char* output;
  } cases[] = {
      {"read reply block", 0, [](HostLink& link) { link.send_block({USBIO_FILE_READ, 9, 10}, false); },
       "\n\nError WRITING usbcb for FILE READ"},
      {"read data", 2,
       [&](HostLink& link) {
         std::uint32_t file = HostIo(link).open(folder + "/big", HostIo::READ_BINARY);
         link.send_block({USBIO_FILE_READ, file, static_cast<std::uint32_t>(big.size())}, false);
         UsbBlock block;
         EXPECT_TRUE(link.receive_block(block));
         // The reply block promises the full size before the data is sent, so the board has
         // already been told of bytes that never come.
         EXPECT_EQ(block.length, big.size());
       },
       "\n\nError WRITING data for FILE READ"},
      {"write reply block", 0,
       [](HostLink& link) {
         // The text is printed before the reply is tried, so it appears ahead of the error
         // message.
         link.send_block({USBIO_FILE_WRITE, 1, 4}, false);
         send_text(link, "text");
       },
       "<SRC> text\n\nError WRITING usbcb for FILE WRITE"},
      {"seek reply block", 0, [](HostLink& link) { link.send_block({USBIO_FILE_SEEK_END, 3, 0}, false); },
       "\n\nError WRITING usbcb for FILE SEEK"},
      {"open reply: not checked", 0,
       [&](HostLink& link) {
         std::string block = open_block(HostIo::READ_BINARY, folder + "/big");
         link.send_block({USBIO_FILE_OPEN, 0, static_cast<std::uint32_t>(block.size())}, false);
         send_text(link, block);
         // The failed open reply does not end the service, so the stop request has to. Empty
         // output shows that no error was reported.
         link.send_block({USBIO_STOP, 0, 0}, false);
       },
       ""},
      {"voltmeter reading: not checked", 0,
       [](HostLink& link) {
         link.send_block({USBIO_VOLTMETER_READ, 0, 0}, false);
         link.send_block({USBIO_STOP, 0, 0}, false);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceBench bench;
    CutWritePipe cut(bench.board_folder(), c.cut_at);
    bench.cut_writes(cut);
    std::string output = bench.serve([&](HostLink& link) {
      c.requests(link);
      link.send_block({USBIO_FILE_WRITE, 1, 10}, false);  // not served after a failure
      send_text(link, "not served");
    });
    EXPECT_EQ(output, START_LINE + c.output);
    // Two rows open the big file and never close it, and in one of them the board does not even
    // learn the handle. The service must close such files itself when it ends.
    EXPECT_EQ(files_open_under(folder), 0);
  }
}

// Where several steps of an open fail, the last one decides the result.
TEST(UsbioFiles, OpenFailuresDecideInOrder) {
  std::string folder = fresh_folder("order");
  write_file(folder + "/f", "f");
  std::string good = open_block(HostIo::READ_TEXT, folder + "/f");
  struct Case {
    bool table_full;
    std::uint32_t length;
    std::string data;
    ServiceResult result;
    const char* output;
  } cases[] = {
      {false, static_cast<std::uint32_t>(good.size()), good, SERVICE_OK, ""},
      {true, static_cast<std::uint32_t>(good.size()), good, SERVICE_NO_FREE_SLOT, "\n\nMaximum files already open"},
      {true, MAX_REQUEST_BYTES + 1, "", SERVICE_NO_BUFFER,
       "\n\nMaximum files already open\n\nError allocating memory for FILE OPEN"},
      {false, MAX_REQUEST_BYTES + 1, "", SERVICE_NO_BUFFER, "\n\nError allocating memory for FILE OPEN"},
      {true, 40, "ab", SERVICE_FILE_NOT_OPENED,
       "\n\nMaximum files already open\n\nError READING INFO for FILE OPEN"},
      {false, 40, "ab", SERVICE_FILE_NOT_OPENED, "\n\nError READING INFO for FILE OPEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ServiceBench bench;
    // Carries the handle from the board's program to the test, which waits for it below.
    std::promise<std::uint32_t> handle;
    bench.board().set_usbio_program([&](HostLink& link) {
      link.send_block({USBIO_FILE_OPEN, 0, c.length}, false);
      if (!c.data.empty()) send_text(link, c.data);
      UsbBlock reply;
      // 99 stands for a missing or wrong reply. As it is not 0, it fails the rows that expect no
      // handle.
      handle.set_value(link.receive_block(reply) && reply.command == USBIO_FILE_OPEN_REPLY ? reply.param : 99);
    });
    // The test serves this one request itself, as the loop would.
    file_table_clear();
    // Any stream will do to make a slot look taken. The condition on table_full skips the loop in
    // the other rows.
    for (int slot = 0; c.table_full && slot < FILE_TABLE_SLOTS; ++slot) file_table[slot] = {stdin, FILE_IDLE};
    ASSERT_TRUE(send_start_block());
    UsbCommandBlock usbcb{};
    std::uint32_t moved = 0;
    ASSERT_NE(pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved), 0);
    // Started after the start block is sent, so only the messages of the open are captured and
    // START_LINE is not among them.
    testsupport::StdoutCapture capture;
    // Gets just the length; the information block is still in the pipe, and remote_open reads it
    // and sends the reply.
    EXPECT_EQ(remote_open(usbcb.ulLength), c.result);
    EXPECT_EQ(capture.finish(), c.output);
    // Must follow remote_open: the promise is set only when the board has its reply, so waiting
    // earlier would never end.
    std::uint32_t given = handle.get_future().get();
    EXPECT_EQ(given != 0, c.result == SERVICE_OK);
    if (given != 0) remote_close(given);
    // The table is global, so the stdin entries must not stay behind for the next row or test.
    file_table_clear();
  }
}

}  // namespace
