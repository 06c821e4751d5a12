// The device link through the libusb back end, against simulated boards that umockdev
// presents as USB devices: the real libusb does the enumeration, the claims and the
// bulk transfers. The link conformance cases, and what only libusb has: boards chosen
// by USB ids, in port order, and the udev rules for those ids. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "conformance/link_conformance.h"
#include "platform/posix/usb_ids.h"
#include "link/usb_link.h"
#include "platform/settings.h"
#include "sim/adapters/usbfs_boards.h"
#include "sim/simulator.h"
#include "support/files.h"
#include "support/link_pipes.h"
#include "support/sim_fixture.h"

using conformance::LinkConformance;
using testsupport::close_pipes;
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
class UsbBench : public conformance::LinkBoards {
 public:
  UsbBench(std::initializer_list<Plug> plugs) {
    begin();
    for (const Plug& plug : plugs) {
      sim::BoardConfig config;
      config.instrument_id = plug.instrument_id;
      if (plug.fault != nullptr) {
        EXPECT_TRUE(config.faults.parse(plug.fault)) << plug.fault;
      }
      add(config, plug.vendor, plug.product, plug.port);
    }
  }
  // Boards as benchsim's options describe them, with the built-in ids, on ports 1, 2, ...
  explicit UsbBench(const std::string& options) {
    begin();
    std::vector<std::string> words = testsupport::split_words("benchsim " + options);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    sim::SimOptions parsed;
    int next = 0;
    EXPECT_TRUE(parsed.parse(static_cast<int>(argv.size()), argv.data(), &next)) << options;
    int port = 1;
    for (const sim::BoardConfig& config : parsed.boards) {
      add(config, DEFAULT_USB_IDS[0].vendor, DEFAULT_USB_IDS[0].product, port++);
    }
  }
  ~UsbBench() override {
    close_pipes();  // while the devices still answer
    for (auto& board : boards_) board->stop();
    usb_.stop();
    std::remove(log_path_.c_str());
  }
  std::string log() const override { return testsupport::read_file(log_path_); }

 private:
  // The link looks for USB boards with the built-in ids.
  void begin() {
    unsetenv(VIRTUAL_BOARDS_VARIABLE);
    unsetenv(USB_IDS_VARIABLE);
    // The quick and slow halves of this suite run as parallel processes: the name must
    // not clash between them.
    log_path_ = ::testing::TempDir() + "/usblog." + std::to_string(getpid()) + "." + std::to_string(counter_++);
    log_.open(log_path_);
    EXPECT_TRUE(usb_.ready()) << "not running under umockdev-wrapper";
  }
  void add(const sim::BoardConfig& config, std::uint16_t vendor, std::uint16_t product, int port) {
    boards_.push_back(std::make_unique<sim::Board>(static_cast<int>(boards_.size()), config, log_));
    boards_.back()->start();
    EXPECT_TRUE(usb_.add(*boards_.back(), vendor, product, port));
  }

  static inline int counter_ = 0;
  std::string log_path_;
  sim::SimLog log_;
  std::vector<std::unique_ptr<sim::Board>> boards_;
  sim::UsbfsBoards usb_;
};

class LibusbBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return "libusb"; }
  std::unique_ptr<conformance::LinkBoards> start(const std::string& options) override {
    return std::make_unique<UsbBench>(options);
  }
  // A device is plugged in, but not one with a board's ids.
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override {
    return std::make_unique<UsbBench>(std::initializer_list<Plug>{Plug{0, nullptr, 1, OTHER_VENDOR, OTHER_PRODUCT}});
  }
  // libusb lists a device that it still holds open.
  conformance::UnpluggedCount unplugged_count() const override { return conformance::UnpluggedCount::once_closed; }
};

LibusbBackEnd libusb;
INSTANTIATE_TEST_SUITE_P(Libusb, LinkConformance, ::testing::Values(&libusb));

class LibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(VIRTUAL_BOARDS_VARIABLE);
    unsetenv(USB_IDS_VARIABLE);
  }
  void TearDown() override {
    close_pipes();
    unsetenv(USB_IDS_VARIABLE);
  }
};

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
