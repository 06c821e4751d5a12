// The transfers that rightly differ from one run to the next, each matched by a named
// rule instead of byte for byte: the loopback's packets carry a pattern seeded from the
// clock, and the source clock command carries the host's time.
#pragma once

#include "sim/replay/protocol_view.h"

namespace sim::replay {

struct MatchRule {
  const char* name;
  // Whether the rule judges the next OUT transfer in `context`.
  bool (*applies)(const BoardContext& context);
  // Whether the host's transfer stands for the captured one.
  bool (*matches)(ByteView captured, ByteView host);
};

// The rule for the next OUT transfer in `context`; nullptr: it must equal the capture's.
const MatchRule* rule_for(const BoardContext& context);

// The board's echo of a loopback packet: the captured echo with the host's pattern in
// place of the captured one (a damaged echo stays damaged in the same bytes).
Bytes echo_for_host(ByteView captured_packet, ByteView host_packet, ByteView captured_echo);

}  // namespace sim::replay
