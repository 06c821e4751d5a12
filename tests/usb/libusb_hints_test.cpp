// What benchtool says on standard error when libusb stands in the way, against a
// simulated board on a umockdev bus (runs under umockdev-wrapper): a board it may not
// open, and USB id entries that do not parse. Standard output keeps its text.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/usb_ids.h"
#include "sim/adapters/usbfs_boards.h"
#include "sim/core/board.h"
#include "sim/core/sim_log.h"
#include "support/stderr_run.h"

namespace {

// One simulated board with the built-in ids on port 1 (device node 001/002).
class UsbHintsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(usb_.ready()) << "not running under umockdev-wrapper";
    board_.start();
    ASSERT_TRUE(usb_.add(board_, DEFAULT_USB_IDS[0].vendor, DEFAULT_USB_IDS[0].product, 1));
  }
  void TearDown() override {
    board_.stop();
    usb_.stop();
  }
  // benchtool with these switches, looking for USB boards (not virtual ones).
  static testsupport::SplitRun benchtool(const std::string& switches, const std::string& ids = "",
                                         void (*before_exec)() = nullptr) {
    return testsupport::run_split({BENCHTOOL_PATH, switches}, "",
                                  {{"BENCHSOURCE_VIRTUAL_BOARDS", ""}, {"BENCHSOURCE_USB_IDS", ids}}, before_exec);
  }

  sim::SimLog log_;
  sim::Board board_{0, sim::BoardConfig{}, log_};
  sim::UsbfsBoards usb_;
};

// As an ordinary user without the udev rule: file permissions apply even to root.
void without_file_override() {
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

// A board the user may not open: "Error opening driver" as ever, and on standard error
// libusb's reason and what gives access.
TEST_F(UsbHintsTest, AccessDeniedNamesTheUdevRuleAndPlugdev) {
  if (geteuid() == 0 && prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0) != 1) {
    GTEST_SKIP() << "root that cannot give up its file-permission override";
  }
  const char* bed = std::getenv("UMOCKDEV_DIR");
  ASSERT_NE(bed, nullptr);
  ASSERT_EQ(chmod((std::string(bed) + "/dev/bus/usb/001/002").c_str(), 0), 0);
  testsupport::SplitRun run = benchtool("-v", "", without_file_override);
  EXPECT_EQ(run.output, "\nError opening driver\n");
  EXPECT_EQ(run.error,
            "benchsource: cannot open the USB board usb:1-1: LIBUSB_ERROR_ACCESS (Access denied (insufficient "
            "permissions)); install 60-benchsource.rules in /usr/lib/udev/rules.d (the benchsource-tools package "
            "does), join the plugdev group (usermod -aG plugdev USER, then log in again) and replug the board or "
            "run udevadm trigger\n");
}

// Entries that do not parse are named, all in one line; the good ones are used.
TEST_F(UsbHintsTest, MalformedIdEntriesAreNamed) {
  struct Case {
    const char* ids;
    const char* error;
  } cases[] = {
      {"zz,1209:0001,12345:1,,abcd",
       "benchsource: BENCHSOURCE_USB_IDS entries skipped: 'zz', '12345:1', 'abcd'; each is vvvv:pppp in hex, "
       "e.g. 1209:0001\n"},
      {"1209:0001,abcd:1234", ""},
  };
  for (const Case& c : cases) {
    testsupport::SplitRun run = benchtool("-a", c.ids);
    EXPECT_EQ(run.output, "\n\nDetected 1 Blackfin USB-LAN EZ-EXTENDER device\n\n") << c.ids;
    EXPECT_EQ(run.error, c.error) << c.ids;
  }
}

}  // namespace
