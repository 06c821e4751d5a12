// benchtool -u under benchsim: the firmware's console program served end to end.
#include <filesystem>

#include "support/process.h"
#include "usbio_harness.h"

using testsupport::run_benchtool;
using usbiotest::fresh_folder;
using usbiotest::read_file;

namespace {

const std::string GREETING =
    "\n\n< HOST > Start servicing USBIO\n\n<SRC> Bench source console\n<SRC> Type a line for the instrument: ";

TEST(UsbioTool, ServiceSwitchRunsTheConsoleProgram) {
  std::string folder = fresh_folder("tool");
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);  // where the program's log file lands
  struct Case {
    const char* options;
    const char* input;
    std::string output;
    const char* log;  // the log file afterwards
  } cases[] = {
      {"", "hello there\n",
       GREETING + "<SRC> Echo: hello there\n<SRC> Appended to benchsource_console.log\n<SRC> Goodbye\n\n",
       "hello there\n"},
      {"", "no newline",
       GREETING + "<SRC> Echo: no newline\n<SRC> Appended to benchsource_console.log\n<SRC> Goodbye\n\n",
       "hello there\nno newline\n"},
      {"", "", GREETING + "<SRC> \nNo input received\n<SRC> Goodbye\n\n", "hello there\nno newline\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.input);
    auto result = run_benchtool(c.options, "-u", c.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(read_file(folder + "/benchsource_console.log"), c.log);
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

// Out transfers: the query, the start request, two console replies; the board is gone
// as the last arrives, while the host waits for the next request.
TEST(UsbioTool, ServiceSwitchEndsWhenTheBoardIsUnplugged) {
  auto result = run_benchtool("--fault unplug-after=4", "-u", "lost\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, GREETING + "\n\nError READING usbcb for USBIO: device removed\n");
}

}  // namespace
