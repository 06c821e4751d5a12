// benchtool's command line, run as a user runs it: the built tool under benchsim.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/files.h"
#include "support/process.h"

using testsupport::read_file;
using testsupport::run_benchtool;

namespace {

// The texts below are compared byte for byte, so each holds only the line feeds the tool prints
// with it. This one brings two in front and none behind; the cases add the rest.
const std::string BRIEF_USAGE =
    "\n\nbenchtool -a | -c SIZE LOOPS | -d START COUNT | -f FILE START | -h | -l | -r | "
    "\n        -s START COUNT VALUE | -u | -v\n"
    "\n -a                   - display auto-detected devices and their device numbers"
    "\n -c SIZE LOOPS        - run custom loopback with SIZE byte transfers LOOP times"
    "\n -d START COUNT       - dump COUNT bytes of memory at START address"
    "\n -f FILE START        - download FILE from host to device at START address"
    "\n -h                   - display usage"
    "\n -l                   - run maximum size loopback test"
    "\n -r                   - run random size loopback test"
    "\n -s START COUNT VALUE - set COUNT bytes of memory at START address with VALUE"
    "\n -u                   - service IO requests from device"
    "\n -v                   - display firmware version information"
    "\n -b                   - run bench source diagnostics"
    "\n\nNote:  If multiple EZ-EXTENDERs are connected you can add a device number to"
    "\nthe switch in order to access a particular device, otherwise the default is 0.";

// Follows the usage only when help is asked for (-h, -H, --help); a refused or missing switch
// shows the usage alone.
const std::string EXAMPLES =
    "\n\nExample usage:\n"
    "\nbenchtool -l            - run loopback on device 0"
    "\nbenchtool -c2 512 1000  - run 512 byte loopback for 1000 loops on device 2"
    "\nbenchtool -d3 0x0 0x100 - dump 0x100 bytes from address 0x0 on device 3"
    "\nbenchtool -u            - service IO requests from device 0";

// Ends with its own line feed, so a completed -v shows an empty line after it once the final line
// feed is added.
const std::string VERSION_REPORT =
    "Firmware version: 1.0.0 (simulated)\n"
    "Build date:       Dec 22 2026\n"
    "Build time:       17:54:00\n"
    "Target processor: ADSP-BF548\n"
    "Application name: Bench Source Simulator\n";

// Built from BRIEF_USAGE when the program starts, so it has to stay below it: constants in one
// source file are initialised from top to bottom.
const std::string MISSING =
    "\nYou have not entered all the necessary parameters for this command,\nplease see the usage below.\n" +
    BRIEF_USAGE;
// Has no line feed in front, unlike BAD_COUNT and BAD_VALUE, so a refused size sits one line
// higher in the expected output.
const std::string BAD_SIZE = "You have entered an invalid size, please enter a value between\n4 and 4096 bytes.";
const std::string BAD_COUNT = "\nYou have entered an invalid count, please enter a value between\n1 and 4096 bytes.";
// Starts without a line feed and ends with one: after a switch that left its line open, it
// continues on that same line.
const std::string BAD_ID = "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n";
const std::string BAD_VALUE = "\nYou have entered an invalid value, please enter a value between 0x00 and 0xff.";

// One run of the tool: `sim` is benchsim's options, `args` benchtool's command line, `output` the
// whole of standard output.
struct Case {
  const char* sim;
  std::string args;
  std::string output;
  // Stays 0 for a refused switch or parameter. A missing board or a device number out of range
  // gives 10, and a switch the firmware does not support gives 1.
  int status;
};

// Every case is a separate run of the tool, so switches that depend on one another must share one
// `args`. The checks are EXPECT, so a failing case does not hide those after it.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Cut to 80 characters because some cases carry words of more than 500.
    SCOPED_TRACE(std::string(c.sim) + " -- " + c.args.substr(0, 80));
    auto result = run_benchtool(c.sim, c.args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(CommandLine, SwitchesWithoutABoard) {
  // Leaves out the line feeds that open and close the whole run, so that it fits both alone and
  // after the output of -a.
  std::string unsupported_x = "\n-x is an unsupported switch, please see usage below.\n" + BRIEF_USAGE;
  // The message quotes the first two characters as typed: -X3 is reported as -X, --versions as --,
  // and a lone - as itself.
  run_cases({
      {"", "", "\n\nPlease enter a valid switch, see usage below.\n" + BRIEF_USAGE + "\n", 0},
      {"", "-h", "\n" + BRIEF_USAGE + EXAMPLES + "\n", 0},
      {"", "-H", "\n" + BRIEF_USAGE + EXAMPLES + "\n", 0},
      {"", "-x", "\n" + unsupported_x + "\n", 0},
      {"", "-X3", "\n\n-X is an unsupported switch, please see usage below.\n" + BRIEF_USAGE + "\n", 0},
      {"", "-", "\n\n- is an unsupported switch, please see usage below.\n" + BRIEF_USAGE + "\n", 0},
      // The long options every program answers, as whole words only.
      {"", "--version", "benchtool 1.0.0\n", 0},
      {"", "--help", "\n" + BRIEF_USAGE + EXAMPLES + "\n", 0},
      {"", "--versions", "\n\n-- is an unsupported switch, please see usage below.\n" + BRIEF_USAGE + "\n", 0},
      {"--boards 0", "-a", "\n\nDetected 0 Blackfin USB-LAN EZ-EXTENDER devices\n\n", 0},
      {"--boards 1", "-a", "\n\nDetected 1 Blackfin USB-LAN EZ-EXTENDER device\n\n", 0},
      {"--boards 3", "-A", "\n\nDetected 3 Blackfin USB-LAN EZ-EXTENDER devices\n\n", 0},
      // Words that are not switches are skipped; several switches run in order.
      {"--boards 3", "word -a -x", "\n\nDetected 3 Blackfin USB-LAN EZ-EXTENDER devices\n" + unsupported_x + "\n", 0},
  });
}

// A run that gets to its end closes with one more line feed and status 0; these stop at the
// failing switch and print neither that line feed nor anything from later switches.
TEST(CommandLine, BoardSwitchesStopEarlyWithoutTheFinalLineFeed) {
  // With two boards the valid numbers are 0 and 1, so -v1 -a -v2 reports, counts, then stops at 2
  // with status 10. In the last case only board 1 lacks code 4, which both -c and -l ask for: -l1
  // ends the run, and the missing second report shows that -v0 was not reached.
  run_cases({
      {"--boards 0", "-v", "\n\nNo Blackfin USB-LAN EZ-EXTENDER devices were found\n", 10},
      {"--boards 2", "-v7", "\nInvalid device number 7\n", 10},
      {"--boards 2", "-v1 -a -v2", "\n" + VERSION_REPORT + "\nDetected 2 Blackfin USB-LAN EZ-EXTENDER devices\nInvalid device number 2\n", 10},
      {"--fault unsupported=1", "-V", "\n\nThe current firmware does not support the -V switch.\n", 1},
      {"--fault unsupported=4", "-c 512 1", "\n\nThe current firmware does not support the -c switch.\n", 1},
      {"--fault unsupported=5", "-d 0 1", "\n\nThe current firmware does not support the -d switch.\n", 1},
      {"--fault unsupported=6", "-f x 0", "\n\nThe current firmware does not support the -f switch.\n", 1},
      {"--fault unsupported=7", "-u", "\n\nThe current firmware does not support the -u switch.\n", 1},
      {"--boards 2 --fault 1:unsupported=4", "-v1 -l1 -v0",
       "\n" + VERSION_REPORT + "\nThe current firmware does not support the -l switch.\n", 1},
  });
}

TEST(CommandLine, VersionReport) {
  // A query whose reply cannot be read counts as an unsupported switch: the read error comes
  // first, then the refusal with status 1.
  run_cases({
      {"", "-v", "\n" + VERSION_REPORT + "\n", 0},
      {"--boards 2", "-v1", "\n" + VERSION_REPORT + "\n", 0},
      {"--fault zero-reply", "-v",
       "\n\n\nError READING usbcb for QUERY FIRMWARE\nThe current firmware does not support the -v switch.\n", 1},
  });
}

TEST(CommandLine, ParameterChecksAtTheirBounds) {
  // One character over the limit; `longest` just fits. Both are far too big as a count, so the
  // message tells the cases apart: 512 digits count as a missing parameter, 511 get as far as the
  // range check.
  std::string long_word(512, '1');
  std::string longest(511, '1');
  run_cases({
      {"", "-c", "\n" + MISSING + "\n", 0},
      {"", "-d 0", "\n" + MISSING + "\n", 0},
      {"", "-s 0 1", "\n" + MISSING + "\n", 0},
      {"", "-f file", "\n" + MISSING + "\n", 0},
      {"", "-b", "\n" + MISSING + "\n", 0},
      {"", "-c 3", "\n" + BAD_SIZE + "\n", 0},
      {"", "-c 4097", "\n" + BAD_SIZE + "\n", 0},
      // A negative number is out of range, and as a word that starts with "-" it is
      // also taken as a switch of its own.
      {"", "-c -4", "\n" + BAD_SIZE + "\n-4 is an unsupported switch, please see usage below.\n" + BRIEF_USAGE + "\n", 0},
      {"", "-c 0x1001", "\n" + BAD_SIZE + "\n", 0},
      {"", "-c 99999999999", "\n" + BAD_SIZE + "\n", 0},
      {"", "-c nonsense", "\n" + BAD_SIZE + "\n", 0},  // not a number: the value stays 0
      {"", "-d 0 0", "\n" + BAD_COUNT + "\n", 0},
      {"", "-d 0 4097", "\n" + BAD_COUNT + "\n", 0},
      {"", "-s 0 0x1001 1", "\n" + BAD_COUNT + "\n", 0},
      {"", "-s 0 1 0x100", "\n" + BAD_VALUE + "\n", 0},
      {"", "-s 0 1 256", "\n" + BAD_VALUE + "\n", 0},
      {"", "-s 0 1 -1", "\n" + BAD_VALUE + "\n-1 is an unsupported switch, please see usage below.\n" + BRIEF_USAGE + "\n", 0},
      {"", "-s 0 0 0x100", "\n" + BAD_COUNT + "\n", 0},  // count is checked first
      {"", "-s 0 4096 0xff", "\nMemory has been set.\n", 0},
      {"", "-s 0 1 0", "\nMemory has been set.\n", 0},
      // A parameter too long for its 511 characters refuses the switch.
      {"", "-d 0 " + long_word, "\n" + MISSING + "\n", 0},
      {"", "-d 0 " + longest, "\n" + BAD_COUNT + "\n", 0},
  });
}

// Numbers keep their value from an earlier switch when a text is not a number.
TEST(CommandLine, NumbersCarryOverBetweenSwitches) {
  // The first dump shows the four bytes just set. In the second, x is not a number, so the start
  // stays 0 from the -d before it, while the count becomes 2. Four bytes take 12 characters and 13
  // blanks, two take 6 and 19: 25 either way, which keeps the text column in place.
  run_cases({
      {"", "-s 0 4 0x41 -d 0 0X4 -d x 2",
       "\nMemory has been set.\n0x00000000  41 41 41 41 " + std::string(13, ' ') + "AAAA" +
           "\n0x00000000  41 41 " + std::string(19, ' ') + "AA\n",
       0},
  });
}

// The service's own console text is its subsystem's; the frame asks for code 7, sends
// the start request, and ends with the final line feed and result 0.
TEST(CommandLine, ServiceSwitchAsksForTheStartCodeThenStarts) {
  // The process id keeps test programs running at the same time from sharing a log.
  std::string log = ::testing::TempDir() + "/cmdline_u." + std::to_string(getpid()) + ".log";
  auto result = run_benchtool("--log " + log, "-u");
  EXPECT_EQ(result.status, 0);
  // Fatal, since front() and back() need a character, and two are needed for the opening and
  // closing line feeds to be different ones.
  ASSERT_GE(result.output.size(), 2u);
  EXPECT_EQ(result.output.front(), '\n');
  EXPECT_EQ(result.output.back(), '\n');
  std::string transfers = read_file(log);
  // The 12 bytes are the command block's three 32-bit words, low byte first: command 2, parameter
  // 7, length 0.
  std::size_t query = transfers.find("B0 OUT 12 020000000700000000000000\n");
  ASSERT_NE(query, std::string::npos) << transfers;
  // Searching from `query` on checks the order too: a start request sent only before the question
  // would not be found.
  EXPECT_NE(transfers.find("B0 OUT 12 070000000000000000000000\n", query), std::string::npos) << transfers;
}

// -b takes the instrument ID after it; a failed initialisation stops the run at once.
TEST(CommandLine, DiagnosticsSwitchStopsWhenInitialisationFails) {
  // IDs end at 15, so 16 is the first one refused. In the second case -a comes after the failed -b
  // and prints nothing, which shows that the run stopped there, though its status is still 0.
  run_cases({
      {"--ids 3", "-b 99", "\n" + BAD_ID + "-b Option initialization failed\n", 0},
      {"--ids 3", "-s 0 1 1 -b 99 -a", "\nMemory has been set." + BAD_ID + "-b Option initialization failed\n", 0},
      // The ID is the word after -b, wherever -b stands.
      {"--ids 3", "-a -b 16", "\n\nDetected 1 Blackfin USB-LAN EZ-EXTENDER device\n" + BAD_ID + "-b Option initialization failed\n", 0},
  });
}

}  // namespace
