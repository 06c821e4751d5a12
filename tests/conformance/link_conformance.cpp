#include "conformance/link_conformance.h"

#include <string_view>

#include "support/link_pipes.h"

namespace conformance {

// A back end without boards runs the cases that need none (link_cases.h names them).
void LinkConformance::SetUp() {
  const char* reason = back_end().gives_no_boards();
  std::string_view name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (reason != nullptr && !name.starts_with(WITHOUT_BOARDS_PREFIX)) GTEST_SKIP() << "needs boards: " << reason;
}

void LinkConformance::TearDown() { testsupport::close_pipes(); }

}  // namespace conformance

#define LINK_CASE(name) TEST_P(LinkConformance, name)
#include "conformance/link_cases.h"
