// The IO service loop against a simulated board: the end of the service, the file
// table across requests and runs, the voltmeter answer and a board that goes away.
#include <cmath>

#include "usbio_harness.h"

using namespace usbiotest;
using sim::HostIo;
using sim::HostLink;
using sim::UsbBlock;

namespace {

TEST(UsbioService, StopFirstEndsWithNothingSentOrPrinted) {
  struct Case {
    bool send_start;
    bool overlapped;
    const char* output;
  } cases[] = {
      {true, false, "\n< HOST > Start servicing USBIO\n\n"},
      {false, false, ""},
      {false, true, ""},  // as after an instrument command of the library
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.send_start << " overlapped " << c.overlapped);
    ServiceBench bench("", c.overlapped);
    std::string output = bench.serve([](HostLink& link) { HostIo(link).stop(); }, c.send_start);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(bench.transfers(), START_BLOCK + "B0 IN 12 " + block_hex(USBIO_STOP, 0, 0) + "\n");
  }
}

TEST(UsbioService, UnsupportedCodesEndTheServiceAndCloseItsFiles) {
  std::string folder = fresh_folder("unsupported");
  for (std::uint32_t code : {0u, 1u, 7u, 12u, 14u, 18u, 19u, 21u, 0x80000009u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    ServiceBench bench;
    std::string path = folder + "/kept" + std::to_string(code);
    std::string output = bench.serve([&](HostLink& link) {
      HostIo io(link);
      std::uint32_t file = io.open(path, HostIo::WRITE_TEXT);
      EXPECT_EQ(io.write(file, "kept"), 4);
      link.send_block({code, 3, 0}, false);
      // Not served any more: the service is over.
      link.send_block({USBIO_FILE_WRITE, 1, 5}, false);
      send_text(link, "never");
      io.stop();
    });
    EXPECT_EQ(output, START_LINE + "\n\nUnsupported command received for USBIO");
    EXPECT_EQ(read_file(path), "kept");
    EXPECT_EQ(files_open_under(folder), 0);
  }
}

TEST(UsbioService, FilesLeftOpenAtStopAreClosedAndTheNextRunStartsEmpty) {
  std::string folder = fresh_folder("runs");
  ServiceBench bench;
  std::uint32_t first = 0;
  EXPECT_EQ(bench.serve([&](HostLink& link) {
    HostIo io(link);
    first = io.open(folder + "/left", HostIo::WRITE_BINARY);
    EXPECT_EQ(io.write(first, "buffered data"), 13);
    io.stop();
  }),
            START_LINE);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(read_file(folder + "/left"), "buffered data");
  EXPECT_EQ(files_open_under(folder), 0);

  bench.serve([&](HostLink& link) {
    HostIo io(link);
    std::string data;
    std::int32_t result = 0;
    EXPECT_EQ(io.write(first, "more"), -1);  // the handle of the last run is gone
    EXPECT_TRUE(io.read(first, 4, data, &result));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(io.seek(first, 0, HostIo::FROM_START), -1);
    EXPECT_EQ(io.open(folder + "/left", HostIo::READ_BINARY), first);  // the first slot again
    io.stop();
  });
  EXPECT_EQ(read_file(folder + "/left"), "buffered data");
  EXPECT_EQ(files_open_under(folder), 0);
}

TEST(UsbioService, The513thOpenEndsTheServiceAndAllAreClosed) {
  std::string folder = fresh_folder("full");
  write_file(folder + "/shared", "x");
  ServiceBench bench;
  std::set<std::uint32_t> handles;
  std::uint32_t last = 99;
  std::string output = bench.serve([&](HostLink& link) {
    HostIo io(link);
    for (int i = 0; i < 512; ++i) handles.insert(io.open(folder + "/shared", HostIo::READ_TEXT));
    last = io.open(folder + "/shared", HostIo::READ_TEXT);
    link.send_block({USBIO_FILE_WRITE, 1, 10}, false);  // not served any more
    send_text(link, "not served");
  });
  EXPECT_EQ(output, START_LINE + "\n\nMaximum files already open");
  EXPECT_EQ(handles.size(), 512u);
  EXPECT_EQ(handles.count(0) + handles.count(1) + handles.count(2), 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(files_open_under(folder), 0);
}

TEST(UsbioService, CloseOfAnUnknownHandleSendsNothing) {
  std::string folder = fresh_folder("close");
  ServiceBench bench;
  std::uint32_t file = 0;
  EXPECT_EQ(bench.serve([&](HostLink& link) {
    HostIo io(link);
    file = io.open(folder + "/f", HostIo::WRITE_TEXT);
    io.close(0);
    io.close(2);
    io.close(file + 1);
    io.close(0xFFFFFFFF);
    io.close(file);
    io.close(file);  // already closed
    io.stop();
  }),
            START_LINE);
  // After the open reply only the device's own transfers: the closes and the stop.
  std::string expected = "B0 OUT 12 " + block_hex(USBIO_FILE_OPEN_REPLY, file, 0) + "\n";
  for (std::uint32_t handle : {0u, 2u, file + 1, 0xFFFFFFFFu, file, file}) {
    expected += "B0 IN 12 " + block_hex(USBIO_FILE_CLOSE, handle, 0) + "\n";
  }
  expected += "B0 IN 12 " + block_hex(USBIO_STOP, 0, 0) + "\n";
  std::string log = bench.transfers();
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

TEST(UsbioService, VoltmeterReadIsAnsweredWithExactlyEightBytes) {
  ServiceBench bench;
  std::size_t reply_size = 0;
  double reading = std::nan("");
  std::string output = bench.serve([&](HostLink& link) {
    link.send_block({USBIO_VOLTMETER_READ, 0, 0}, false);
    sim::Frame frame;
    ASSERT_TRUE(link.receive(frame));
    reply_size = frame.size();
    HostIo io(link);
    reading = io.voltmeter_read();
    io.print("served after it");
    io.stop();
  });
  EXPECT_EQ(reply_size, 8u);
  EXPECT_TRUE(std::isfinite(reading));
  EXPECT_EQ(output, START_LINE + "<SRC> served after it");
}

TEST(UsbioService, TransfersThatAreNotWholeRequestsAreSkipped) {
  for (bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped);
    ServiceBench bench("", overlapped);
    std::string output = bench.serve([&](HostLink& link) {
      link.send(nullptr, 0, false);
      send_text(link, "\x0d\x00\x00\x00\x01");  // a write request cut short
      HostIo(link).print("once");
      HostIo(link).stop();
    });
    EXPECT_EQ(output, START_LINE + "<SRC> once");
  }
}

TEST(UsbioService, UnplugWhileWaitingEndsTheServiceWithItsFilesComplete) {
  // Out transfers: the start request, the open reply, three write replies; the board
  // goes as the last arrives, while the host waits for the next request. A service
  // that retried would never end here: in blocking mode reads have no time-out, and in
  // overlapped mode a time-out is retried.
  std::string folder = fresh_folder("unplug");
  for (bool overlapped : {false, true}) {
    SCOPED_TRACE(overlapped);
    ServiceBench bench("--fault unplug-after=5", overlapped);
    std::string path = folder + "/written" + std::to_string(overlapped);
    std::string output = bench.serve([&](HostLink& link) {
      HostIo io(link);
      std::uint32_t file = io.open(path, HostIo::WRITE_BINARY);
      for (char c : {'a', 'b', 'c'}) io.write(file, std::string(1000, c));
    });
    EXPECT_EQ(output, START_LINE + "\n\nError READING usbcb for USBIO: device removed");
    EXPECT_EQ(read_file(path), std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
    EXPECT_EQ(files_open_under(folder), 0);
    EXPECT_TRUE(bench.board().unplugged());
  }
}

TEST(UsbioService, StartRequestThatCannotBeWrittenServesNothing) {
  ServiceBench bench;
  CutWritePipe cut(bench.board_folder(), -1);
  bench.cut_writes(cut);
  testsupport::StdoutCapture capture;
  EXPECT_EQ(io_service(true), 0u);
  EXPECT_EQ(capture.finish(), "\n\nError WRITING usbcb for USBIO" + START_LINE);
  EXPECT_EQ(bench.transfers(), "");
}

}  // namespace
