// The progress line's text and its estimate of the time left, from where a task stands.
#include <gtest/gtest.h>

#include <string>

#include "progress/progress_text.h"

namespace {

const ProgressBlock MIXED[] = {{10, 0.1}, {10, 0.3}};  // 1 s, then 3 s predicted
const ProgressBlock BYTES[] = {{1000, 0.0}};

TEST(ProgressText, LineSaysCountElapsedAndTimeLeft) {
  const struct {
    ProgressState state;
    const char* line;
  } cases[] = {
      // Before a few are done: the prediction of what is left, the reading under way in it.
      {{"compound DAC", "readings", MIXED, 2, 1, 1, 0.2}, "compound DAC  2/20 readings  0:00 elapsed  about 0:04 left"},
      // Then scaled by the time taken against the prediction: 10 done in 2 s, not 1 s.
      {{"compound DAC", "readings", MIXED, 2, 10, 0, 2.0}, "compound DAC  10/20 readings  0:02 elapsed  about 0:06 left"},
      // Without predictions, the measured rate alone, and nothing to say before it.
      {{"download", "bytes", BYTES, 1, 250, 0, 30.0}, "download  250/1000 bytes  0:30 elapsed  about 1:30 left"},
      {{"download", "bytes", BYTES, 1, 2, 0, 0.1}, "download  2/1000 bytes  0:00 elapsed"},
      // Nothing due is known: the count and the time.
      {{"calibration", "readings", nullptr, 0, 13, 1, 3725.0}, "calibration  14 readings  1:02:05 elapsed"},
  };
  for (const auto& c : cases) {
    char text[256];
    std::size_t length = progress_format(c.state, text, 200);
    EXPECT_EQ(std::string(text), c.line);
    EXPECT_EQ(length, std::string(c.line).size());
  }
}

TEST(ProgressText, LineIsCutToTheTerminalsWidth) {
  ProgressState state{"offset DAC", "readings", MIXED, 2, 1, 0, 0.0};
  char text[256];
  EXPECT_EQ(progress_format(state, text, 12), 12u);
  EXPECT_EQ(std::string(text), "offset DAC  ");
}

}  // namespace
