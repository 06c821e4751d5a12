// The report of the first place where the host did otherwise than the capture: the
// capture's event number (its packet number, as Wireshark shows it), what the capture
// holds and what the host did, each decoded.
#pragma once

#include <cstdint>
#include <string>

namespace sim::replay {

struct Difference {
  std::uint32_t event = 0;    // 0: past the capture's last event
  std::string where;          // "board 0, bulk OUT", "the meter"
  std::string captured;
  std::string host;
  const char* rule = nullptr;  // the match rule that judged the host's transfer, if one did
};

// Three lines, each ending in a line feed.
std::string difference_text(const Difference& difference);

}  // namespace sim::replay
