// Advice on standard error when a setting or the system stands in the way: each is one
// line there, and standard output keeps exactly the text it had without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/stderr_run.h"

namespace {

using testsupport::run_split;

// benchtool -a with the given settings: the listing and what came on standard error.
testsupport::SplitRun list_boards(const std::map<std::string, std::string>& env) {
  return run_split({BENCHTOOL_PATH, "-a"}, "", env);
}

const std::string NO_BOARDS = "\n\nDetected 0 Blackfin USB-LAN EZ-EXTENDER devices\n\n";

// A virtual-board folder with no board in it, or none at all, finds no boards and says
// why on standard error.
TEST(HintsTest, VirtualBoardFolderWithoutBoards) {
  std::string empty = ::testing::TempDir() + "/hints_empty_boards";
  std::filesystem::create_directories(empty + "/not-a-board");
  for (const std::string& folder : {empty, empty + "/missing"}) {
    testsupport::SplitRun run = list_boards({{"BENCHSOURCE_VIRTUAL_BOARDS", folder}});
    EXPECT_EQ(run.output, NO_BOARDS);
    EXPECT_EQ(run.error, "benchsource: BENCHSOURCE_VIRTUAL_BOARDS=" + folder +
                             " names no board folder (a sub-folder holding PIPE_0x00 and PIPE_0x01), so no boards "
                             "are found; start benchsim, or unset BENCHSOURCE_VIRTUAL_BOARDS to use USB boards\n");
  }
  std::filesystem::remove_all(empty);
}

// With no board anywhere, a switch that looks for boards keeps its specified output and
// says on standard error what was searched and how to try without hardware; the usage
// alone looks for nothing and says nothing.
TEST(HintsTest, NoBoardsAnywhere) {
  const std::string hint =
      "benchsource: no boards found: searched USB boards with the ids ffff:fffe (BENCHSOURCE_USB_IDS); to try "
      "without hardware: benchsim -- benchtool -b 0\n";
  const std::map<std::string, std::string> usb_only = {{"BENCHSOURCE_VIRTUAL_BOARDS", ""},
                                                        {"BENCHSOURCE_USB_IDS", "ffff:fffe"}};
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {{"-a"}, NO_BOARDS, hint},
      {{"-b", "0"}, "\nBNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\n-b Option initialization failed\n",
       hint},
      {{"-a", "-a"},  // once per process
       "\n\nDetected 0 Blackfin USB-LAN EZ-EXTENDER devices\n\nDetected 0 Blackfin USB-LAN EZ-EXTENDER devices\n\n",
       hint},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BENCHTOOL_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    testsupport::SplitRun run = run_split(argv, "", usb_only);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.error, c.error);
  }
  testsupport::SplitRun usage = run_split({BENCHTOOL_PATH, "-h"}, "", usb_only);
  EXPECT_EQ(usage.error, "");
}

// Without its GPIB library the diagnostics' meter fails as specified on standard
// output; standard error names the library tried and why it did not load.
TEST(HintsTest, MissingGpibLibrary) {
  const std::string library = "/nonexistent/libgpib.so";
  testsupport::SplitRun run = run_split({BENCHSIM_PATH, "--gpib-library", library, "--", BENCHTOOL_PATH, "-b", "0"},
                                        "17\n99\n", {});
  EXPECT_EQ(run.status, 0);
  const std::string meter_part = run.output.substr(std::min(run.output.find("DMM INIT\n"), run.output.size()));
  EXPECT_EQ(meter_part,
            "DMM INIT\n"
            "Unable to open device\n"
            "ibsta = 0x8000 iberr = 0\n"
            "Voltmeter Init returns 1\n"
            "Voltmeter Reads  0.000000000\n"
            "\n"
            "Enter Command\n"
            "QUITTING DIAGNOSTICS\n\n");
  EXPECT_EQ(run.output.find("benchsource:"), std::string::npos);
  EXPECT_EQ(run.error, "benchsource: GPIB library '" + library + "' not loaded (" + library +
                           ": cannot open shared object file: No such file or directory); install the GPIB "
                           "driver's user library or set BENCHSOURCE_GPIB_LIBRARY to the NI-488.2 library's path\n");
}

}  // namespace
