// benchtool -u under benchsim: the firmware's console program served end to end.
#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"
#include "support/stderr_run.h"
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

// The log's name leads out (a link, a chain of links, a link to nothing there), is a
// hard link to a file outside, or is a FIFO: the program's append is answered as a
// failed open at once, the refusal of a link is named on standard error, and nothing
// outside changes. A link that stays inside is appended through.
TEST(UsbioTool, TheLogIsNotAppendedThroughALinkOutNorIntoAFifo) {
  namespace fs = std::filesystem;
  std::string base = fresh_folder("tool_links");
  fs::create_directories(base + "/work");
  fs::create_directories(base + "/outside");
  usbiotest::write_file(base + "/outside/victim", "precious\n");
  usbiotest::write_file(base + "/work/kept", "kept\n");
  fs::path previous = fs::current_path();
  fs::current_path(base + "/work");
  const std::string appended = GREETING + "<SRC> Echo: hello there\n<SRC> Appended to benchsource_console.log\n<SRC> Goodbye\n\n";
  const std::string refused =
      GREETING + "<SRC> Echo: hello there\n<SRC> Could not append to benchsource_console.log\n<SRC> Goodbye\n\n";
  const std::string named =
      "USBIO: refused to open \"benchsource_console.log\" for writing: outside the working folder (BENCHSOURCE_IO_ROOT)\n";
  struct Case {
    const char* what;
    void (*make)(const std::string& log);
    std::string output;
    std::string errors;
  } cases[] = {
      {"link out", [](const std::string& log) { fs::create_symlink("../outside/victim", log); }, refused, named},
      {"chain out",
       [](const std::string& log) {
         fs::create_symlink("../outside/victim", "step");
         fs::create_symlink("step", log);
       },
       refused, named},
      {"link to nothing outside", [](const std::string& log) { fs::create_symlink("../outside/new", log); }, refused,
       named},
      {"hard link", [](const std::string& log) { fs::create_hard_link("../outside/victim", log); }, refused, named},
      {"FIFO", [](const std::string& log) { mkfifo(log.c_str(), 0600); }, refused, ""},
      {"link inside", [](const std::string& log) { fs::create_symlink("kept", log); }, appended, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"benchsource_console.log", "step"}) fs::remove(name);
    c.make("benchsource_console.log");
    auto result = testsupport::run_split({BENCHSIM_PATH, "--", BENCHTOOL_PATH, "-u"}, "hello there\n",
                                         {{"BENCHSOURCE_IO_ROOT", ""}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.errors);
    EXPECT_EQ(read_file("../outside/victim"), "precious\n");
    EXPECT_FALSE(fs::exists("../outside/new"));
  }
  EXPECT_EQ(read_file("kept"), "kept\nhello there\n");
  fs::current_path(previous);
  fs::remove_all(base);
}

}  // namespace
