// The link conformance cases, and what only the overlapped transfers show, over the
// test program's conformance::back_end().
#include <windows.h>

#include "check.h"
#include "conformance/gtest_on_check.h"
#include "link/usb_link.h"
#include "support/link_pipes.h"
#include "win_link_boards.h"

// Each case as a harness case of its own; the pipes are closed after it, as GoogleTest's
// fixture does.
#define LINK_CASE(name)                                 \
  void name##_body();                                   \
  WIN_TEST(name) {                                      \
    name##_body();                                      \
    testsupport::close_pipes();                         \
  }                                                     \
  void name##_body()
#include "conformance/link_cases.h"

// The silent board's read waits out the time-out and leaves no read outstanding on the
// pipe: it ended as cancelled, not as a completed read.
WIN_TEST(TimedOutReadIsCancelled) {
  conformance::SlowSilentBoardTimesOutAfterThreeSecondsAndConsumesNothing_body();
  const auto* native = reinterpret_cast<const OVERLAPPED*>(read_overlapped.native);
  CHECK(HasOverlappedIoCompleted(native));
  CHECK(native->Internal != 0);
  testsupport::close_pipes();
}

int main(int argc, char** argv) { return wincheck::run_all(argc, argv); }
