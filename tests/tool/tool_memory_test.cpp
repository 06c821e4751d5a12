// Memory dump, memory set and file download: the built benchtool under benchsim, with
// the simulator's transfer log for the bytes on the link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

using testsupport::read_file;
using testsupport::run_benchtool;

namespace {

// Runs the tool once per case and compares its printed text and exit status, and for most
// transfers the log, with values worked out in the test. Expected command blocks come from block()
// in the same "<length> <hex>" form that out_transfers_after_query cuts from the log, so the two
// compare as plain strings. Files with counting bytes make each dumped or downloaded value
// predictable from its position. Paths carry the process id but no counter: the same name gives
// the same path within a process, so tests use different names and remove their files.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/tool_memory." + std::to_string(getpid()) + "." + name;
}

// The host's transfers after the firmware query, one "<length> <hex>" line each.
std::vector<std::string> out_transfers_after_query(const std::string& log) {
  std::vector<std::string> transfers;
  std::istringstream lines(log);
  bool after_query = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("B0 OUT ", 0) != 0) continue;
    // Twelve bytes starting with the little-endian word 2 are the firmware query. Transfers before
    // it are dropped, and so is the query itself.
    if (line.rfind("B0 OUT 12 02000000", 0) == 0) {
      after_query = true;
      continue;
    }
    // Cuts the seven characters of "B0 OUT ", leaving the length and the hex.
    if (after_query) transfers.push_back(line.substr(7));
  }
  return transfers;
}

// Compares transfers without printing kilobytes of hex when they differ.
void expect_transfers(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // Stops here on a different count, since the loop indexes both lists by the size of the first.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(actual[i] == expected[i]) << "transfer " << i << ": " << actual[i].substr(0, 60) << "... expected "
                                          << expected[i].substr(0, 60) << "...";
  }
}

// Lowest byte first, as in the log: 0x2000 becomes "00200000". Eight digits and the terminator
// fill the nine characters.
std::string hex_word(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                value >> 24);
  return text;
}

// Three words make the 12 bytes: block(6, 0x2000, 4096) is "12 060000000020000000100000".
std::string block(std::uint32_t command, std::uint32_t param, std::uint32_t length) {
  return "12 " + hex_word(command) + hex_word(param) + hex_word(length);
}

std::string repeated_hex(const std::string& byte, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += byte;
  return text;
}

// A file whose byte i is i mod 256.
std::string write_counting_file(const std::string& name, std::size_t length) {
  std::string path = temp_path(name);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>(i & 0xFF));
  return path;
}

TEST(Memory, DumpLayouts) {
  // Memory holds 0x00..0xFF from 0x100 on, so the character column meets every byte kind.
  std::string file = write_counting_file("dump.bin", 256);
  std::string loaded = "\nFile \"" + file + "\" has been downloaded.";
  // A row holds eight bytes of three characters each, and a short row is padded so the character
  // column stays in place. One byte leaves 7 * 3 = 21 blanks plus one more of the separator, hence
  // 22; two bytes leave 18 + 1 = 19. Bytes outside the printable range show as blanks.
  struct Case {
    std::string args;
    std::string dump;
  } cases[] = {
      {"-d 0x141 1", "\n0x00000141  41 " + std::string(22, ' ') + "A"},
      {"-d 0x11C 16",
       "\n0x0000011C  1C 1D 1E 1F 20 21 22 23       !\"#"
       "\n0x00000124  24 25 26 27 28 29 2A 2B  $%&'()*+"},
      {"-d 0x17A 10",
       "\n0x0000017A  7A 7B 7C 7D 7E 7F 80 81  z{|}~   "
       "\n0x00000182  82 83 " + std::string(19, ' ') + "  "},
      {"-d 0x1F8 8", "\n0x000001F8  F8 F9 FA FB FC FD FE FF          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Download and dump share one run, in command-line order, so the dump reads what the file has
    // just put there: address 0x141 holds byte 0x41, the letter A.
    auto result = run_benchtool("", "-f " + file + " 0x100 " + c.args);
    EXPECT_EQ(result.output, "\n " + loaded + c.dump + "\n");
    EXPECT_EQ(result.status, 0);
  }
  unlink(file.c_str());
}

TEST(Memory, DumpWrapsAtTheTopOfTheAddressSpace) {
  std::string log = temp_path("wrap.log");
  // Eight bytes from 0xFFFFFFF8 reach the top of the 32-bit range, so the second row starts at 0.
  auto result = run_benchtool("--log " + log, "-s 0xFFFFFFF8 16 0x5A -d 0xFFFFFFF8 16");
  EXPECT_EQ(result.output,
            "\nMemory has been set."
            "\n0xFFFFFFF8  5A 5A 5A 5A 5A 5A 5A 5A  ZZZZZZZZ"
            "\n0x00000000  5A 5A 5A 5A 5A 5A 5A 5A  ZZZZZZZZ\n");
  EXPECT_EQ(result.status, 0);
  // The dump is requested as one block of 16 bytes, not split where the address wraps.
  EXPECT_NE(read_file(log).find("B0 OUT " + block(5, 0xFFFFFFF8, 16) + "\n"), std::string::npos);
  unlink(log.c_str());
}

TEST(Memory, SetSendsOneBlockAndAllItsBytes) {
  std::string log = temp_path("set.log");
  auto result = run_benchtool("--log " + log, "-s 0x2000 4096 0xA5");
  EXPECT_EQ(result.output, "\nMemory has been set.\n");
  EXPECT_EQ(result.status, 0);
  // One command block, then all 4096 bytes in a single transfer. The log writes hex in lower case,
  // hence "a5".
  std::vector<std::string> expected = {block(6, 0x2000, 4096), "4096 " + repeated_hex("a5", 4096)};
  expect_transfers(out_transfers_after_query(read_file(log)), expected);
  unlink(log.c_str());
}

TEST(Memory, DownloadsInPiecesOfAtMost4096Bytes) {
  // The last piece is shorter than 4096 bytes, even if that means empty: 10000 bytes leave 1808
  // after two full pieces, while 8192 end with a zero-length piece at 0x3000. An empty file still
  // sends one such piece.
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // address, length
  } cases[] = {
      {10000, {{0x1000, 4096}, {0x2000, 4096}, {0x3000, 1808}}},
      {8192, {{0x1000, 4096}, {0x2000, 4096}, {0x3000, 0}}},
      {0, {{0x1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string file = write_counting_file("down.bin", c.length);
    std::string log = temp_path("down.log");
    auto result = run_benchtool("--log " + log, "-f " + file + " 0x1000");
    EXPECT_EQ(result.output, "\n \nFile \"" + file + "\" has been downloaded.\n");
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> expected;
    std::size_t offset = 0;
    for (auto [address, length] : c.pieces) {
      expected.push_back(block(6, address, length));
      // An empty piece is expected as "0 ", with the blank after the length even though no hex
      // follows.
      std::string data = std::to_string(length) + " ";
      for (std::size_t i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>((offset + i) & 0xFF));
        data += hex;
      }
      expected.push_back(data);
      // The offset runs on through the whole file, because the file's bytes count from its start
      // and not from each piece.
      offset += length;
    }
    expect_transfers(out_transfers_after_query(read_file(log)), expected);
    unlink(file.c_str());
    unlink(log.c_str());
  }
}

TEST(Memory, MissingFileSendsNothing) {
  std::string log = temp_path("missing.log");
  auto result = run_benchtool("--log " + log, "-f /no/such/file 0");
  EXPECT_EQ(result.output,
            "\nThe input file was not found, please check the path and try again.\n"
            "\nError opening input file, please make sure the file is accessible and try again.\n");
  EXPECT_EQ(result.status, 7);
  // The file is opened before any download block goes out, so nothing follows the query.
  EXPECT_TRUE(out_transfers_after_query(read_file(log)).empty());
  unlink(log.c_str());
}

TEST(Memory, UnreadableFileIsAReadingError) {
  // A folder opens for reading but cannot be read.
  std::string folder = temp_path("folder");
  // Without the folder the tool would report a missing file, status 7, instead of the failed read,
  // status 8, tested here.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto result = run_benchtool("", "-f " + folder + " 0");
  EXPECT_EQ(result.output, "\n\nError reading input file, download will not complete.\n");
  EXPECT_EQ(result.status, 8);
  rmdir(folder.c_str());
}

TEST(Memory, FailuresOfTheLink) {
  // Each row pairs a simulator fault with a command and the exact text and status it must end in.
  struct Case {
    const char* sim;
    const char* args;
    const char* output;
    int status;
  } cases[] = {
      // The board goes as the command block arrives: no data comes back.
      {"--fault unplug-after=2", "-d 0 16", "\n\n\nError READING data for MEMORY DUMP\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = run_benchtool(c.sim, c.args);
    // The error follows the line feeds directly: no dump row is printed when the data doesn't
    // arrive.
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

}  // namespace
