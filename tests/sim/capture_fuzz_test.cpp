// Mutated captures: whatever a capture file holds, the replay's reader reads it whole or
// refuses it in one line, never reading outside it (the sanitizer build checks that), and
// benchsim replaying it ends with the host. The mutations know the file's blocks: bytes
// and words changed, blocks cut, dropped, doubled and swapped, lengths made to lie.
// Seeded: the seeds are printed, and CAPTURE_FUZZ_SEED=N runs the same mutants again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sim/replay/capture_reader.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t base_seed() {
  const char* chosen = std::getenv("CAPTURE_FUZZ_SEED");
  return chosen != nullptr ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : 20270102u;
}

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("capture_fuzz_test." + std::to_string(getpid()) + "." + name)).string();
}

// A capture of benchtool TOOL_ARGS under benchsim.
std::string captured(const std::string& tool_args, const std::string& input) {
  const std::string trace = temp_path("capture.pcapng");
  testsupport::run_process({"/bin/sh", "-c", std::string("cd '") + fs::temp_directory_path().string() + "' && exec " +
                                                 BENCHSIM_PATH + " -- " + BENCHTOOL_PATH + " " + tool_args + " 2>/dev/null"},
                           input, {{"BENCHSOURCE_TRACE", trace}, {"BENCHSOURCE_RESULTS", "off"}});
  std::string bytes = testsupport::read_file(trace);
  fs::remove(trace);
  return bytes;
}

// Where each block of a whole capture starts.
std::vector<std::size_t> block_starts(const std::string& bytes) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    if (at != 0) starts.push_back(at);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(i)]);
    if (length < 12) break;
    at += length;
  }
  return starts;
}

void put_word(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t odd_word(std::mt19937& rng) {
  static const std::uint32_t words[] = {0, 1, 3, 12, 13, 64, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0};
  return rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) : words[rng() % std::size(words)];
}

// One mutant of `original`: one to four changes, each at a block or inside one.
std::string mutate(std::mt19937& rng, const std::string& original) {
  std::string bytes = original;
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int n = 0; n < changes && !bytes.empty(); ++n) {
    const std::vector<std::size_t> starts = block_starts(bytes);
    const std::size_t block = starts[rng() % starts.size()];
    const std::size_t next = block + 1 < bytes.size() ? std::min(bytes.size(), block + 8 + rng() % 200) : bytes.size();
    switch (rng() % 8) {
      case 0: bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8)); break;
      case 1: put_word(bytes, block + 4 * (rng() % 12), odd_word(rng)); break;  // a header or record field
      case 2: put_word(bytes, block + 4, odd_word(rng)); break;                 // the block's length
      case 3: bytes.resize(rng() % bytes.size()); break;
      case 4: bytes.erase(block, next - block); break;
      case 5: bytes.insert(block, bytes.substr(block, next - block)); break;
      case 6: bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 16, static_cast<char>(rng()))); break;
      default: {
        const std::size_t other = starts[rng() % starts.size()];
        if (other != block) std::swap(bytes[block + 8 + rng() % 4], bytes[other + 8 + rng() % 4]);
      }
    }
  }
  return bytes;
}

TEST(CaptureFuzz, MutatedCapturesAreReadWholeOrRefusedInOneLine) {
  const std::string originals[] = {captured("-b 0", "17\n7\n99\n"), captured("-c 64 4", ""),
                                   captured("-d 0 64", "")};
  const std::uint32_t seed = base_seed();
  constexpr int MUTANTS = 3000;
  std::printf("capture mutants of seeds %u to %u (CAPTURE_FUZZ_SEED=%u repeats them)\n", seed, seed + MUTANTS - 1,
              seed);
  int read = 0;
  for (int i = 0; i < MUTANTS; ++i) {
    std::mt19937 rng(seed + static_cast<std::uint32_t>(i));
    const std::string& original = originals[static_cast<std::size_t>(i) % std::size(originals)];
    ASSERT_GT(original.size(), 1000u);
    const std::string mutant = mutate(rng, original);
    sim::replay::Capture capture;
    sim::replay::CaptureProblem problem;
    const bool whole = sim::replay::parse_capture(reinterpret_cast<const std::uint8_t*>(mutant.data()), mutant.size(),
                                                  &capture, &problem);
    SCOPED_TRACE("seed " + std::to_string(seed + static_cast<std::uint32_t>(i)));
    if (!whole) {
      EXPECT_NE(problem.error, sim::replay::CaptureError::none);
      EXPECT_FALSE(problem.text.empty());
      EXPECT_EQ(problem.text.find('\n'), std::string::npos);
      continue;
    }
    ++read;
    EXPECT_FALSE(capture.steps.empty());
    for (const sim::replay::Step& step : capture.steps) {
      if (step.kind == sim::replay::StepKind::meter) continue;
      EXPECT_LT(step.board, capture.board_count);
      EXPECT_GE(step.board, 0);
    }
  }
  std::printf("%d of %d mutants read whole\n", read, MUTANTS);
}

// benchsim replaying mutants of a dump's capture: it refuses them (status 2, one line),
// reports a difference (125) or plays them; the host ends every time.
TEST(CaptureFuzz, ReplayingMutatedCapturesEndsWithTheHost) {
  const std::string original = captured("-d 0 16", "");
  const std::string path = temp_path("mutant.pcapng");
  const std::uint32_t seed = base_seed();
  for (std::uint32_t i = 0; i < 16; ++i) {
    std::mt19937 rng(seed + i);
    SCOPED_TRACE("seed " + std::to_string(seed + i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mutate(rng, original);
    const std::string errors = temp_path("errors");
    testsupport::ProcessResult run = testsupport::run_process(
        {"/bin/sh", "-c",
         std::string("exec ") + BENCHSIM_PATH + " --replay " + path + " --replay-pace fast -- " + BENCHTOOL_PATH +
             " -d 0 16 2>" + errors});
    const std::string said = testsupport::read_file(errors);
    fs::remove(errors);
    std::printf("seed %u: exit status %d\n", seed + i, run.status);
    EXPECT_LT(run.status, 128) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
    if (run.status == 2) {
      EXPECT_TRUE(said.starts_with("benchsim: cannot replay '" + path + "': ")) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
  }
  fs::remove(path);
}

}  // namespace
