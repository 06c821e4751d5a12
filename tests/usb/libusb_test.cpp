// The device link through the libusb back end, against simulated boards that umockdev
// presents as USB devices: the real libusb does the enumeration, the claims and the
// bulk transfers. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "link/usb_ids.h"
#include "platform/settings.h"
#include "link/usb_link.h"
#include "sim/adapters/usbfs_boards.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/link_pipes.h"

using testsupport::close_pipes;
using testsupport::open_first_board;
using testsupport::seconds_since;
using testsupport::StdoutCapture;
using testsupport::write_block;

namespace {

constexpr std::uint16_t OTHER_VENDOR = 0xABCD;
constexpr std::uint16_t OTHER_PRODUCT = 0x1234;

struct Plug {
  std::uint32_t instrument_id = 0;
  const char* fault = nullptr;
  int port = 1;
  std::uint16_t vendor = DEFAULT_USB_IDS[0].vendor;
  std::uint16_t product = DEFAULT_USB_IDS[0].product;
};

// Simulated boards on a umockdev bus. Boards get their index in the order given.
class UsbBench {
 public:
  UsbBench(std::initializer_list<Plug> plugs) {
    // The quick and slow halves of this suite run as parallel processes: the name must
    // not clash between them.
    log_path_ = ::testing::TempDir() + "/usblog." + std::to_string(getpid()) + "." + std::to_string(counter_++);
    log_.open(log_path_);
    EXPECT_TRUE(usb_.ready()) << "not running under umockdev-wrapper";
    for (const Plug& plug : plugs) {
      sim::BoardConfig config;
      config.instrument_id = plug.instrument_id;
      if (plug.fault != nullptr) {
        EXPECT_TRUE(config.faults.parse(plug.fault)) << plug.fault;
      }
      boards_.push_back(std::make_unique<sim::Board>(static_cast<int>(boards_.size()), config, log_));
      boards_.back()->start();
      EXPECT_TRUE(usb_.add(*boards_.back(), plug.vendor, plug.product, plug.port));
    }
  }
  ~UsbBench() {
    close_pipes();  // while the devices still answer
    for (auto& board : boards_) board->stop();
    usb_.stop();
    std::remove(log_path_.c_str());
  }
  std::string log() const { return testsupport::read_file(log_path_); }

 private:
  static inline int counter_ = 0;
  std::string log_path_;
  sim::SimLog log_;
  std::vector<std::unique_ptr<sim::Board>> boards_;
  sim::UsbfsBoards usb_;
};

class LibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BENCHSOURCE_VIRTUAL_BOARDS");
    unsetenv(USB_IDS_VARIABLE);
  }
  void TearDown() override {
    close_pipes();
    unsetenv(USB_IDS_VARIABLE);
  }
};

TEST_F(LibusbTest, QueryRoundTripMovesExactBlocks) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
  EXPECT_NE(reply.ulParam, 0u);
  EXPECT_EQ(bench.log(),
            "B0 OUT 12 020000000400000000000000\n"
            "B0 IN 12 020000000100000000000000\n");
}

TEST_F(LibusbTest, ReadLengthRules) {
  struct Case {
    const char* fault;
    int expected;
    std::uint32_t moved;
  } cases[] = {
      {nullptr, 1, 160},          // exact
      {"zero-reply", 1, 0},       // a zero-length completion is a success
      {"short-reply", 0, 80},     // a short non-zero read fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "healthy");
    UsbBench bench{Plug{0, c.fault}};
    ASSERT_EQ(open_first_board(), 1);
    ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
    char record[160];
    std::uint32_t moved = 0;
    EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved) != 0, c.expected == 1);
    EXPECT_EQ(moved, c.moved);
    EXPECT_FALSE(link_device_gone());
    close_pipes();
  }
}

// A transfer that is not a whole number of packets must not overflow when the board
// sends more: the rest comes with the next read.
TEST_F(LibusbTest, LongerTransferIsDeliveredAcrossReads) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));
  char first[100];
  char rest[60];
  std::uint32_t moved = 0;
  ASSERT_NE(pipe_read(read_pipe, first, sizeof first, &moved), 0);
  EXPECT_EQ(moved, 100u);
  ASSERT_NE(pipe_read(read_pipe, rest, sizeof rest, &moved), 0);
  EXPECT_EQ(moved, 60u);
  EXPECT_STREQ(rest + 128 - 100, "Bench Source Simulator");
  EXPECT_STREQ(first, "Dec 22 2026");
}

// Memory written and dumped back in sizes that take each way through the back end:
// inside the packet buffer, whole packets, and longer than the buffer with a tail.
TEST_F(LibusbTest, MemoryRoundTripsOfEverySize) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(), 1);
  for (std::uint32_t size : {1u, 511u, 512u, 513u, 1536u, 65536u, 70001u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + size);
    std::uint32_t moved = 0;
    ASSERT_TRUE(write_block(USB_CMND_MEMORY_WRITE, 0x1000, size));
    ASSERT_NE(pipe_write(write_pipe, data.data(), size, &moved), 0);
    EXPECT_EQ(moved, size);
    ASSERT_TRUE(write_block(USB_CMND_MEMORY_DUMP, 0x1000, size));
    std::vector<std::uint8_t> back(size + 1, 0xEE);
    ASSERT_NE(pipe_read(read_pipe, back.data(), size, &moved), 0);
    EXPECT_EQ(moved, size);
    EXPECT_EQ(back[size], 0xEE) << "read past the requested length";
    back.resize(size);
    EXPECT_EQ(back, data);
  }
}

TEST_F(LibusbTest, ZeroLengthWriteIsOneEmptyTransfer) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(), 1);
  std::uint32_t moved = 99;
  EXPECT_NE(pipe_write(write_pipe, "", 0, &moved), 0);
  EXPECT_EQ(moved, 0u);
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_MEMORY_DUMP, 0));
  UsbCommandBlock reply{};
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(bench.log(),
            "B0 OUT 0 \n"
            "B0 ignored a transfer of 0 bytes\n"
            "B0 OUT 12 020000000500000000000000\n"
            "B0 IN 12 020000000100000000000000\n");
}

TEST_F(LibusbTest, SlowNothingAskedTimesOutAndTheNextReplyIsWhole) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(), 1);
  UsbCommandBlock reply{};
  std::uint32_t moved = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  double seconds = seconds_since(start);
  EXPECT_GE(seconds, 2.9);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(link_device_gone());
  // The abandoned read was cancelled: it takes nothing of the next reply.
  ASSERT_TRUE(write_block(USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0));
  ASSERT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
}

TEST_F(LibusbTest, SlowBlockingReadWaitsPastTheTimeOut) {
  UsbBench bench{Plug{}};
  ASSERT_EQ(open_first_board(false), 1);
  EXPECT_FALSE(overlapped_io);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  EXPECT_NE(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_EQ(moved, 12u);
  late.join();
}

TEST_F(LibusbTest, UnpluggedBoardFailsAtOnceAndIsGone) {
  UsbBench bench{Plug{0, "unplug-after=1"}};
  ASSERT_EQ(open_first_board(), 1);
  ASSERT_TRUE(write_block(USB_CMND_FIRMWARE_VERSION, 0, 160));  // the board goes with this one
  char record[160];
  std::uint32_t moved = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(pipe_read(read_pipe, record, sizeof record, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(pipe_write(write_pipe, record, 12, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_LT(seconds_since(start), 2.0);
  close_pipes();
  EXPECT_EQ(count_boards(INTERFACE_GUID), 0);
}

// A read waiting without a time-out ends when the board goes, and says so.
TEST_F(LibusbTest, UnplugEndsAWaitingBlockingRead) {
  UsbBench bench{Plug{0, "unplug-after=1"}};
  ASSERT_EQ(open_first_board(false), 1);
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the read start waiting
    write_block(USB_CMND_QUERY_FIRMWARE, 1, 0);
  });
  UsbCommandBlock reply{};
  std::uint32_t moved = 0;
  EXPECT_EQ(pipe_read(read_pipe, &reply, sizeof reply, &moved), 0);
  EXPECT_TRUE(link_device_gone());
  EXPECT_EQ(moved, 0u);
  unplug.join();
}

// Boards come in order of their ports, whatever order they were plugged in; ids decide
// which devices are boards.
TEST_F(LibusbTest, BoardsByIdInPortOrder) {
  UsbBench bench{Plug{7, nullptr, 3}, Plug{3, nullptr, 1}, Plug{9, nullptr, 2, OTHER_VENDOR, OTHER_PRODUCT}};
  struct Case {
    const char* ids;  // nullptr: the built-in list
    std::vector<std::uint32_t> instruments;
  } cases[] = {
      {nullptr, {3, 7}},
      {"1209:0001", {3, 7}},
      {"abcd:1234", {9}},
      {"ABCD:1234,1209:0001", {3, 9, 7}},
      {"bogus,12345:1,:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids ? c.ids : "default");
    if (c.ids != nullptr) setenv(USB_IDS_VARIABLE, c.ids, 1);
    else unsetenv(USB_IDS_VARIABLE);
    std::int32_t count = count_boards(INTERFACE_GUID);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.instruments.size()));
    for (std::uint32_t board = 0; board < c.instruments.size(); ++board) {
      device_count = count;
      device_number = board;
      ASSERT_EQ(open_board(true), 1);
      ASSERT_TRUE(write_block(USB_CMND_BENCH_SOURCE, 29, 4));
      std::uint32_t id = 0;
      std::uint32_t moved = 0;
      ASSERT_NE(pipe_read(read_pipe, &id, sizeof id, &moved), 0);
      EXPECT_EQ(id, c.instruments[board]);
      close_pipes();
    }
  }
}

TEST_F(LibusbTest, OpenBoardMessagesAndGuid) {
  {
    UsbBench bench{Plug{0, nullptr, 1, OTHER_VENDOR, OTHER_PRODUCT}};
    device_name[0] = '\0';
    device_count = count_boards(INTERFACE_GUID);
    EXPECT_EQ(device_count, 0);
    StdoutCapture capture;
    EXPECT_EQ(open_board(true), 0);
    EXPECT_EQ(capture.finish(), "\nNo  devices were found\n");
  }
  UsbBench bench{Plug{0, nullptr, 1}, Plug{0, nullptr, 2}};
  device_count = count_boards(INTERFACE_GUID);
  ASSERT_EQ(device_count, 2);
  device_number = 2;
  StdoutCapture invalid;
  EXPECT_EQ(open_board(true), 0);
  EXPECT_EQ(invalid.finish(), "Invalid device number 2\n");
  PlatGuid other = INTERFACE_GUID;
  other.Data4[7] ^= 1;
  EXPECT_EQ(open_pipe(other, 1, 0, true), PLAT_INVALID_HANDLE);
  PlatHandle pipe = open_pipe(INTERFACE_GUID, 1, 1, true);
  EXPECT_TRUE(plat_handle_is_open(pipe));
  plat_pipe_close(pipe);
}

// The udev rules give access to exactly the built-in ids.
TEST(UdevRules, ListTheBuiltInIds) {
  std::ifstream rules(SOURCE_DIR "/packaging/udev/60-benchsource.rules");
  ASSERT_TRUE(rules.is_open());
  std::regex rule(R"re(^SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", )re"
                  R"re(ATTR\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev", TAG\+="uaccess"$)re");
  std::vector<std::string> listed;
  for (std::string line; std::getline(rules, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
    listed.push_back(match[1].str() + ":" + match[2].str());
  }
  std::vector<std::string> expected;
  for (const UsbId& id : DEFAULT_USB_IDS) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    expected.push_back(text);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
