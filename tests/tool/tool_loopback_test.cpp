// The loopback test run as a user runs it: the built benchtool under benchsim, with
// the simulator's transfer log for the packets on the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_fixture.h"

namespace {

// Starts the built tool in a child process, captures what it prints and the simulator's log, and
// checks both against expected text and packets. A run's log goes through loopback_transfers,
// whose packets feed two checks: that every echo matches and announces the next size, and that the
// payloads follow the generator. The printed text goes through normalised and is compared with
// screens put together from screen(), TIMESTAMPS and PROMPT. The process id and a running counter
// keep file names apart between test processes and between calls.
std::string temp_path(const std::string& name) {
  static int counter = 0;
  return ::testing::TempDir() + "/tool_loopback." + std::to_string(getpid()) + "." + std::to_string(counter++) +
         "." + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that doesn't exist yet counts as size 0, so a key predicate polling the log simply keeps
// waiting while the simulator is still starting.
long file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// A status of -1 means that no child was started. Otherwise it is the exit code, or 128 plus the
// signal number, so a run killed by signal 9 gives 137.
struct ToolRun {
  int status = -1;
  std::string output;
  std::string log;
};

// benchsim --log LOG [sim] -- benchtool [args], with standard input an open pipe that
// holds no data, so that no key counts as pressed until `press_key` says so.
ToolRun run_with_keyboard(const std::string& sim, const std::string& args,
                      const std::function<bool(const std::string& log_path)>& press_key = nullptr) {
  std::string log_path = temp_path("log");
  std::string out_path = temp_path("out");
  std::vector<std::string> argv = {BENCHSIM_PATH, "--log", log_path};
  for (const std::string& word : testsupport::split_words(sim)) argv.push_back(word);
  argv.push_back("--");
  argv.push_back(BENCHTOOL_PATH);
  for (const std::string& word : testsupport::split_words(args)) argv.push_back(word);
  int keyboard[2];
  if (pipe(keyboard) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output alone goes to the file; standard error stays where the test's own goes and
    // is not part of ToolRun::output.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(keyboard[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keyboard[0]);
    // The child drops its copy of the write end, which leaves the parent as the one holder of the
    // keyboard.
    close(keyboard[1]);
    close(out);
    std::vector<char*> pointers;
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output that the child
    // copied from the test process.
    _exit(127);
  }
  close(keyboard[0]);
  int status = 0;
  bool pressed = false;
  // While a key is still due, WNOHANG returns 0 for a running child and the body polls the
  // predicate. Once the key is written, or when there is no predicate, the wait blocks and returns
  // nonzero, so a null press_key is not called.
  while (waitpid(pid, &status, press_key && !pressed ? WNOHANG : 0) == 0) {
    if (press_key(log_path)) {
      pressed = write(keyboard[1], "k", 1) == 1;
    } else {
      usleep(2000);
    }
  }
  // Held open until the child has ended: closing it earlier would give the tool end of file on
  // standard input instead of a silent keyboard.
  close(keyboard[1]);
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = read_file(out_path);
  run.log = read_file(log_path);
  unlink(out_path.c_str());
  unlink(log_path.c_str());
  return run;
}

// One logged packet, kept as the log's hex text with two digits to a byte.
struct Transfer {
  bool out;
  std::string hex;
  std::size_t length() const { return hex.size() / 2; }
  // Reads the first four bytes as a little-endian word: "00020001" gives 0x01000200, which is size
  // 512 in the low 24 bits and the more flag in bit 24. The packet must hold at least four bytes,
  // or substr or stoul throws.
  std::uint32_t header() const {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(hex.substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16);
    return value;
  }
  // The index counts from the start of the packet, header included, so payload begins at index 4.
  unsigned byte(std::size_t index) const { return std::stoul(hex.substr(2 * index, 2), nullptr, 16); }
};

// The loopback command block's length and the packets that followed it.
std::vector<Transfer> loopback_transfers(const std::string& log, std::uint32_t* first_size) {
  std::vector<Transfer> transfers;
  std::istringstream lines(log);
  bool started = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string board, direction, hex;
    std::size_t length = 0;
    // Lines that don't start with two words and a number are skipped. The hex is read separately
    // because an empty transfer has none.
    if (!(words >> board >> direction >> length)) continue;
    words >> hex;
    if (!started) {
      // Twelve bytes that start with the little-endian words 4 and 0 mark the start of the test.
      // The third word is the first packet's size, so "00020000" gives 512. If no such block is
      // logged, first_size keeps the caller's value and the list is empty.
      if (direction == "OUT" && length == 12 && hex.rfind("0400000000000000", 0) == 0) {
        started = true;
        Transfer block{true, hex};
        *first_size = block.byte(8) | block.byte(9) << 8 | block.byte(10) << 16 | block.byte(11) << 24;
      }
      // Drops the transfers before the block and the block itself, so index 0 is the first
      // loopback packet.
      continue;
    }
    transfers.push_back({direction == "OUT", hex});
  }
  return transfers;
}

// Figures that change from run to run become placeholders.
std::string normalised(const std::string& output) {
  std::string text = std::regex_replace(output, std::regex(R"(\d+ days \d+ hrs \d+ mins \d+ secs)"), "D");
  text = std::regex_replace(text, std::regex(R"(\d\d:\d\d:\d\d:\d\d)"), "T");
  // A minimum is only ever set by a transfer slower than 1000 MB/s; a short run over a
  // fast socket may have none, and its time stays empty.
  text = std::regex_replace(text, std::regex(R"((Min: {1,2}) \n)"), "$1T \n");
  // Figures without a decimal point, such as the transfer size and loop count, pass unchanged and
  // are still compared exactly.
  text = std::regex_replace(text, std::regex(R"(\d+\.\d+)"), "R");
  return text;
}

// Stops before the timestamps, so a run that breaks off inside the table can be matched by cutting
// this text. The n/a column fits cycles below 100.
std::string screen(std::uint32_t size, int cycle, const std::string& errors = "0   ") {
  return "\nRunning loopback on Blackfin USB-LAN EZ-EXTENDER #0 (ADSP-BF548)\n"
         "\nRunning time:      D    "
         "\nTransfer size:     " + std::to_string(size) + " Bytes   "
         "\nTotal loops:       " + std::to_string(cycle) + "   "
         "\nTotal data looped: R MBytes           "
         "\nAvg loopback rate: R MBytes/sec   "
         "\nData error count:  " + errors + "\n"
         "\n                           LAST   AVERAGE    AVERAGE     MAX     MIN"
         "\n                                  LAST 100"
         "\n---------------------------------------------------------------------"
         "\nOUT - from host (MB/s):   R    n/a      R     R   R"
         "\nIN  - to host   (MB/s):   R    n/a      R     R   R";
}

const std::string TIMESTAMPS =
    "\nTimestamps:               Out Max: T   Out Min: T "
    "\n                          In Max:  T   In Min:  T ";
const std::string PROMPT = "\n\n\nPress any key to stop the loopback";

// Each packet is echoed unchanged and announces the size of the next.
void expect_echoed_chain(const std::vector<Transfer>& transfers, std::uint32_t first_size) {
  // An odd count means a packet without its echo, and would let the loop read past the end. An
  // empty list passes, so callers check the number of packets themselves.
  ASSERT_EQ(transfers.size() % 2, 0u);
  std::uint32_t expected_size = first_size;
  for (std::size_t i = 0; i < transfers.size(); i += 2) {
    SCOPED_TRACE(i / 2);
    ASSERT_TRUE(transfers[i].out);
    ASSERT_FALSE(transfers[i + 1].out);
    EXPECT_EQ(transfers[i].length(), expected_size);
    // Compared as a bool so that a mismatch doesn't print both packets' hex.
    EXPECT_TRUE(transfers[i].hex == transfers[i + 1].hex);
    std::uint32_t header = transfers[i].header();
    EXPECT_EQ(header >> 25, 0u);
    EXPECT_EQ((header >> 24) & 1, i + 2 < transfers.size() ? 1u : 0u);  // only the last packet has more clear
    expected_size = header & 0xFFFFFF;
  }
}

// The payloads are the low bytes of the portable rand() formula's draws, in order, with
// `draws_between` draws (the next packet's size) between one packet's payload and the
// next. Bits 16..23 of the state depend on its low 24 bits alone, so those are found
// from the first payload long enough to fix them, and every later byte must follow.
void expect_generator_payloads(const std::vector<Transfer>& transfers, int draws_between) {
  // Keeping 24 bits is enough because carries in the multiplication and addition move upward: the
  // low 24 bits of the next state depend on no higher bit.
  auto step = [](std::uint32_t s) { return (s * 1103515245u + 12345u) & 0xFFFFFFu; };
  std::vector<std::vector<unsigned>> payloads;
  for (const Transfer& transfer : transfers) {
    if (!transfer.out) continue;
    std::vector<unsigned> bytes;
    for (std::size_t i = 8; i + 1 < transfer.hex.size(); i += 2) {
      bytes.push_back(static_cast<unsigned>(std::stoul(transfer.hex.substr(i, 2), nullptr, 16)));
    }
    // Header-only packets are kept as empty payloads, since the draws between packets still have
    // to be counted for them.
    payloads.push_back(bytes);
  }
  std::size_t first = 0;
  while (first < payloads.size() && payloads[first].size() < 12) ++first;
  ASSERT_LT(first, payloads.size());
  const std::vector<unsigned>& known = payloads[first];
  std::vector<std::uint32_t> candidates;
  // Tries all 16,777,216 states. The first byte alone leaves 65,536 of them, and the other eleven
  // narrow these down to the one required below.
  for (std::uint32_t s = 0; s < (1u << 24); ++s) {
    std::uint32_t t = step(s);
    std::size_t i = 0;
    while (i < 12 && ((t >> 16) & 0xFF) == known[i]) {
      t = step(t);
      ++i;
    }
    if (i == 12) candidates.push_back(s);
  }
  ASSERT_EQ(candidates.size(), 1u);
  // This is the state before the first payload byte is drawn, so the loop below takes no
  // in-between draws for that first packet.
  std::uint32_t state = candidates[0];
  // Mismatches are counted and reported once; a single slipped draw would otherwise fail for
  // nearly every byte after it.
  std::size_t wrong = 0;
  for (std::size_t p = first; p < payloads.size(); ++p) {
    if (p > first) {
      for (int i = 0; i < draws_between; ++i) state = step(state);
    }
    for (unsigned byte : payloads[p]) {
      state = step(state);
      if (((state >> 16) & 0xFF) != byte) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The final cycle comes on top of the loop count: one loop gives cycles 0 and 1, so two packets
// and two echoes.
TEST(Loopback, OneLoopRunsTwoCyclesTheLastFlaggedFinal) {
  ToolRun run = run_with_keyboard("", "-c 512 1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(normalised(run.output),
            "\n" + screen(512, 0) + TIMESTAMPS + PROMPT + screen(512, 1) + TIMESTAMPS + PROMPT + "\n");
  std::uint32_t first = 0;
  std::vector<Transfer> transfers = loopback_transfers(run.log, &first);
  ASSERT_EQ(transfers.size(), 4u);
  EXPECT_EQ(first, 512u);
  EXPECT_EQ(transfers[0].hex.substr(0, 8), "00020001");
  EXPECT_EQ(transfers[2].hex.substr(0, 8), "00020000");
  expect_echoed_chain(transfers, first);
  // With a fixed size no draw is spent on choosing the next one, so the payloads follow each other
  // directly.
  expect_generator_payloads(transfers, 0);
}

TEST(Loopback, FourBytePacketsCarryOnlyTheirHeader) {
  ToolRun run = run_with_keyboard("", "-c 4 2");
  EXPECT_EQ(run.status, 0);
  std::uint32_t first = 0;
  std::vector<Transfer> transfers = loopback_transfers(run.log, &first);
  std::vector<std::string> out;
  for (const Transfer& transfer : transfers) {
    if (transfer.out) out.push_back(transfer.hex);
  }
  // Two loops give three headers, each announcing size 4, with the flag clear in the last. With no
  // payload there is nothing to check against the generator.
  EXPECT_EQ(out, (std::vector<std::string>{"04000001", "04000001", "04000000"}));
  expect_echoed_chain(transfers, first);
}

TEST(Loopback, RandomSizesLieBelowTheBoundUntilAKeyIsPressed) {
  // The log spends two digits on each byte and records both directions, so a cycle takes about
  // 16,400 characters at most. Two million characters therefore mean over 120 cycles, enough for
  // the 100-cycle check below.
  ToolRun run = run_with_keyboard("", "-r", [](const std::string& log) { return file_size(log) > 2000000; });
  EXPECT_EQ(run.status, 0);
  std::uint32_t first = 0;
  std::vector<Transfer> transfers = loopback_transfers(run.log, &first);
  ASSERT_GT(transfers.size(), 100u);
  expect_echoed_chain(transfers, first);
  std::set<std::size_t> sizes;
  for (const Transfer& transfer : transfers) {
    EXPECT_GE(transfer.length(), 4u);
    EXPECT_LE(transfer.length(), 4095u);
    sizes.insert(transfer.length());
  }
  EXPECT_GT(sizes.size(), 20u);  // really drawn, not one size
  expect_generator_payloads(transfers, 1);
  // The payload is pseudo-random too: a large packet holds most byte values.
  for (const Transfer& transfer : transfers) {
    if (transfer.length() < 2048) continue;
    std::set<unsigned> values;
    for (std::size_t i = 4; i < transfer.length(); ++i) values.insert(transfer.byte(i));
    EXPECT_GT(values.size(), 200u);
    break;
  }
  // The last-100 column has numbers once 100 cycles have run.
  EXPECT_NE(run.output.find("Total loops:       100   "), std::string::npos);
  std::size_t hundredth = run.output.find("Total loops:       100   ");
  // Searches from the screen numbered 100 onward. If that screen were absent the position would be
  // npos and this would pass by itself, which is why its presence is checked first.
  EXPECT_EQ(run.output.find("n/a", hundredth), std::string::npos);
  EXPECT_NE(run.output.find("n/a"), std::string::npos);
}

TEST(Loopback, CorruptedEchoShowsInTheDataErrorRow) {
  ToolRun run = run_with_keyboard("--fault corrupt-loopback=1", "-c 64 2");
  EXPECT_EQ(run.status, 0);
  std::uint32_t first = 0;
  std::vector<Transfer> transfers = loopback_transfers(run.log, &first);
  ASSERT_EQ(transfers.size(), 6u);
  char error[64];
  // Fault number 1 hits the second cycle, so the sent packet is transfers[2] and its echo
  // transfers[3]. The T stands for the time, which normalised replaces in the output.
  std::snprintf(error, sizeof error, "1  (Last @ T, byte 0x5 exp 0x%02x rcv 0x%02x)", transfers[2].byte(5),
                transfers[3].byte(5));
  EXPECT_EQ(transfers[2].byte(5) ^ transfers[3].byte(5), 0xFFu);
  // The error row is printed before the cycle's own transfers, so damage in cycle 1 first shows on
  // the screen of cycle 2.
  EXPECT_EQ(normalised(run.output), "\n" + screen(64, 0) + TIMESTAMPS + PROMPT + screen(64, 1) + TIMESTAMPS + PROMPT +
                                        screen(64, 2, error) + TIMESTAMPS + PROMPT + "\n");
}

TEST(Loopback, BoardThatStopsAnsweringEndsTheTest) {
  // Query, version and loopback block, then two packets are answered; the third is not.
  ToolRun run = run_with_keyboard("--fault stop-after=5", "-c 16 5");
  EXPECT_EQ(run.status, 4);
  // The third screen ends after its OUT row: the packet went out, but the read of its echo failed
  // before the IN row was printed.
  EXPECT_EQ(normalised(run.output), "\n" + screen(16, 0) + TIMESTAMPS + PROMPT + screen(16, 1) + TIMESTAMPS + PROMPT +
                                        screen(16, 2).substr(0, screen(16, 2).rfind("\nIN  - ")) +
                                        "IN operation failed:  Error READING data for LOOPBACK\n");
  std::uint32_t first = 0;
  std::vector<Transfer> transfers = loopback_transfers(run.log, &first);
  ASSERT_EQ(transfers.size(), 5u);  // no final packet follows a failed transfer
  // Two full pairs and a lone third packet, which still has its more flag set.
  EXPECT_EQ(transfers[4].header() >> 24, 1u);
}

TEST(Loopback, ScriptWithoutInputEndsAfterTheFinalCycle) {
  auto result = testsupport::run_benchtool("", "-l");
  EXPECT_EQ(result.status, 0);
  // One screen, numbered 0, with a size of 4096 although the command line names none.
  EXPECT_EQ(normalised(result.output), "\n" + screen(4096, 0) + TIMESTAMPS + PROMPT + "\n");
}

TEST(Loopback, VersionRecordNotReadMeansNoTest) {
  auto result = testsupport::run_benchtool("--fault unplug-after=2", "-c 512 1");
  EXPECT_EQ(result.status, 4);
  // The output holds no part of the loopback screen, and the exit status is the same 4 as for an
  // echo that can't be read.
  EXPECT_EQ(result.output, "\n\n\nError READING data for FIRMWARE VERSION\n");
}

}  // namespace
