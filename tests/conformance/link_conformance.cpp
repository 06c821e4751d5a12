/*
 * Defines the shared cases as parameterised tests and closes the test pipes after each.
 */
#include "conformance/link_conformance.h"

#include "support/link_pipes.h"

namespace conformance {

void LinkConformance::TearDown() { testsupport::close_pipes(); }

}  // namespace conformance

#define LINK_CASE(name) TEST_P(LinkConformance, name)
#include "conformance/link_cases.h"
