// The progress line's state and its drawing: "\r", the text, blanks over what a longer
// earlier text left, "\r". Plain characters only, so any terminal (and the Windows
// console) takes it.
#include "progress/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/stderr_terminal.h"
#include "progress/progress_text.h"

namespace {

// The text changes at most this often.
constexpr double REFRESH_SECONDS = 0.25;
// A quiet stretch that short is not worth drawing for: while they come that fast (an
// unpaced meter), the line stays away.
constexpr double VISIBLE_SECONDS = 0.02;
constexpr std::size_t LINE_SIZE = 256;

struct Progress {
  int depth = 0;  // tasks begun and not ended; only the outermost counts
  ProgressState state{};
  std::int64_t started = 0;  // performance counter at the task's beginning
  std::int64_t text_built = 0;
  char text[LINE_SIZE] = "";
  std::size_t text_length = 0;
  std::size_t drawn = 0;  // characters on the terminal now
  bool quiet = false;
  std::int64_t quiet_started = 0;
  bool fast = false;  // the last quiet stretch was too short to be worth drawing
};

Progress progress;

double seconds_since(std::int64_t then, std::int64_t now) {
  return static_cast<double>(now - then) / static_cast<double>(plat_perf_frequency());
}

void write_blanked(const char* text, std::size_t length, std::size_t blanks) {
  char line[2 * LINE_SIZE + 2];
  std::size_t at = 0;
  line[at++] = '\r';
  std::memcpy(line + at, text, length);
  at += length;
  std::memset(line + at, ' ', blanks);
  at += blanks;
  line[at++] = '\r';
  std::fwrite(line, 1, at, stderr);
  std::fflush(stderr);
}

void build_text(std::int64_t now) {
  progress.state.elapsed = seconds_since(progress.started, now);
  auto width = static_cast<std::size_t>(plat_stderr_columns() - 1);
  if (width >= LINE_SIZE) width = LINE_SIZE - 1;
  progress.text_length = progress_format(progress.state, progress.text, width);
  progress.text_built = now;
}

// The text anew when it is due for a change (or the last unit is under way, so that
// the count shown reaches the count due), then the line.
void draw(std::int64_t now) {
  bool last = progress.state.done + progress.state.under_way == progress_due(progress.state);
  if (progress.text_length == 0 || last || seconds_since(progress.text_built, now) >= REFRESH_SECONDS) {
    build_text(now);
  }
  std::size_t blanks = progress.drawn > progress.text_length ? progress.drawn - progress.text_length : 0;
  write_blanked(progress.text, progress.text_length, blanks);
  progress.drawn = progress.text_length;
}

void erase() {
  if (progress.drawn == 0) return;
  write_blanked("", 0, progress.drawn);
  progress.drawn = 0;
}

}  // namespace

bool progress_enabled() {
  static const bool enabled = [] {
    const char* setting = std::getenv(PROGRESS_VARIABLE);
    return plat_stderr_is_terminal() && !(setting != nullptr && std::strcmp(setting, "off") == 0);
  }();
  return enabled;
}

void progress_begin(const char* name, const ProgressBlock* blocks, int block_count, const char* unit) {
  if (progress.depth++ > 0 || !progress_enabled()) return;
  progress.state = ProgressState{name, unit, blocks, block_count, 0, 0, 0.0};
  progress.started = plat_perf_counter();
  progress.text_length = 0;
}

void progress_end() {
  if (progress.depth == 0) return;
  if (--progress.depth == 0) erase();
}

void progress_advance(std::int64_t count) {
  if (progress.depth > 0) progress.state.done += count;
}

void progress_quiet_begin(std::int64_t under_way) {
  if (progress.depth == 0 || !progress_enabled()) return;
  progress.quiet = true;
  progress.state.under_way = under_way;
  progress.quiet_started = plat_perf_counter();
  if (!progress.fast) draw(progress.quiet_started);
}

void progress_quiet_end() {
  if (!progress.quiet) return;
  progress.quiet = false;
  progress.state.under_way = 0;
  progress.fast = seconds_since(progress.quiet_started, plat_perf_counter()) < VISIBLE_SECONDS;
  erase();
}

void progress_tick() {
  if (!progress.quiet) return;
  std::int64_t now = plat_perf_counter();
  if (seconds_since(progress.text_built, now) >= REFRESH_SECONDS) draw(now);
}
