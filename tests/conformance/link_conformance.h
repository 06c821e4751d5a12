// The link conformance cases as a GoogleTest suite over back ends. A test program that
// links link_conformance.cpp instantiates the suite with its own back end:
//   INSTANTIATE_TEST_SUITE_P(Sockets, LinkConformance, ::testing::Values(&sockets));
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "conformance/link_back_end.h"

namespace conformance {

class LinkConformance : public ::testing::TestWithParam<LinkBackEnd*> {
 protected:
  LinkBackEnd& back_end() { return *GetParam(); }
  void SetUp() override;
  void TearDown() override;
};

// Prints a back end by its name: ctest names each instance after it, the same from build to build.
inline void PrintTo(LinkBackEnd* const& back_end, std::ostream* out) { *out << back_end->name(); }

}  // namespace conformance
