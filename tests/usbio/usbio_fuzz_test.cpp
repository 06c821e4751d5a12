// Random request streams from a board: whatever the device sends, the service must not
// crash or overrun (the sanitizer build checks that), must end, and must leave no file
// open. Seeded, so a failure names the stream that caused it.
#include <random>

#include "usbio/file_table.h"
#include "usbio/service_transfer.h"
#include "usbio_harness.h"

using namespace usbiotest;
using sim::HostLink;

namespace {

// Bytes that random names and garbage are made of: small values (plausible codes and
// counts) and letters, never '/' or '.', so a random name stays in the working folder.
std::uint8_t random_byte(std::mt19937& rng) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uint32_t pick = rng() % 48;
  return pick < 22 ? static_cast<std::uint8_t>(pick) : static_cast<std::uint8_t>(letters[pick - 22]);
}

std::string random_bytes(std::mt19937& rng, std::size_t length) {
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(random_byte(rng));
  return bytes;
}

std::uint32_t random_count(std::mt19937& rng) {
  // Counts that cannot be served end the service, so they come rarely.
  switch (rng() % 100) {
    case 0: return MAX_REQUEST_BYTES + 1 + rng() % 1000;
    case 1: return 0xFFFFFFFF - rng() % 8;
    case 2: case 3: case 4: return rng() % 70000;
    case 5: case 6: return 4096;
    case 7: case 8: case 9: return 0;
    default: return rng() % 64;
  }
}

std::uint32_t random_handle(std::mt19937& rng) {
  return rng() % 8 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % 8;
}

std::string random_open_block(std::mt19937& rng) {
  static const std::uint32_t modes[] = {0x4000, 0x4002, 0x4109, 0x410A, 0x4301, 0x4302, 0x8000, 0x8301};
  std::uint32_t mode = rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) : modes[rng() % 8];
  std::string name = "f" + std::to_string(rng() % 5);
  switch (rng() % 8) {
    case 0: return open_block(mode, name, false);                // no terminator
    case 1: return open_block(mode, name).substr(0, rng() % 8);  // cut short
    case 2: return random_bytes(rng, rng() % 16);
    default: return open_block(mode, name);
  }
}

// One random stream, ended by enough stops that the host finds one whatever state
// the stream left it in.
void random_stream(HostLink& link, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // The requests the device may send; the stop only at the end.
  static const std::uint32_t codes[] = {9, 9, 9, 10, 11, 11, 13, 13, 15, 16, 17, 20};
  int requests = 1 + static_cast<int>(rng() % 80);
  for (int i = 0; i < requests; ++i) {
    std::uint32_t kind = rng() % 60;
    if (kind == 0) {
      link.send(nullptr, 0, false);
    } else if (kind == 1) {
      send_text(link, random_bytes(rng, rng() % 40));
    } else if (kind == 2) {
      link.send_block({static_cast<std::uint32_t>(rng()), random_handle(rng), random_count(rng)}, false);
    } else if (kind == 3) {
      static const std::uint32_t replies[] = {12, 14, 18, 19};  // unsupported from the device
      link.send_block({replies[rng() % 4], random_handle(rng), random_count(rng)}, false);
    } else {
      std::uint32_t code = codes[rng() % 12];
      std::uint32_t count = random_count(rng);
      std::string data;
      if (code == USBIO_FILE_OPEN) {
        data = random_open_block(rng);
        count = rng() % 12 == 0 ? count : static_cast<std::uint32_t>(data.size());
      } else if (code == USBIO_FILE_WRITE) {
        std::uint32_t length = count <= 70000 ? count : static_cast<std::uint32_t>(rng() % 64);
        data = random_bytes(rng, rng() % 12 == 0 ? length / 2 : length);
      }
      link.send_block({code, random_handle(rng), count}, false);
      if (!data.empty() || (code == USBIO_FILE_WRITE && rng() % 2 == 0)) send_text(link, data);
    }
  }
  for (int i = 0; i < 4; ++i) link.send_block({USBIO_STOP, 0, 0}, false);
}

TEST(UsbioFuzz, RandomRequestStreamsEndCleanly) {
  std::string folder = fresh_folder("fuzz");
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);  // where the random names land
  std::mt19937 input_rng(7);
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    ServiceBench bench;
    set_console_input(random_bytes(input_rng, 200) + "\nline\n");
    std::string output = bench.serve([seed](HostLink& link) { random_stream(link, seed); });
    EXPECT_EQ(output.substr(0, START_LINE.size()), START_LINE);
    EXPECT_EQ(files_open_under(folder), 0);
    for (int slot = 0; slot < FILE_TABLE_SLOTS; ++slot) EXPECT_EQ(file_table[slot].stream, nullptr);
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace
