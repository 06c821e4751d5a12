#include "sim/replay/match_rules.h"

namespace sim::replay {

namespace {

bool in_loopback(const BoardContext& c) { return c.expect == Expect::loopback; }

// The packet's size and its header (next size, more flag) are the host's choice too.
bool same_loopback_header(ByteView captured, ByteView host) {
  return captured.size() == host.size() && word_at(captured, 0) == word_at(host, 0);
}

bool sets_clock(const BoardContext& c) {
  return c.expect == Expect::parameters && c.command == USB_BENCH_SOURCE && c.param == INSTRUMENT_SET_CLOCK;
}

// Any time of day: seconds (a leap second too), minutes and hours in their ranges.
bool a_clock_block(ByteView captured, ByteView host) {
  return host.size() == captured.size() && word_at(host, 0) <= 60 && word_at(host, 4) <= 59 && word_at(host, 8) <= 23;
}

const MatchRule RULES[] = {
    {.name = "loopback-pattern", .applies = in_loopback, .matches = same_loopback_header},
    {.name = "source-clock", .applies = sets_clock, .matches = a_clock_block},
};

}  // namespace

const MatchRule* rule_for(const BoardContext& context) {
  for (const MatchRule& rule : RULES) {
    if (rule.applies(context)) return &rule;
  }
  return nullptr;
}

Bytes echo_for_host(ByteView captured_packet, ByteView host_packet, ByteView captured_echo) {
  Bytes echo(captured_echo.begin(), captured_echo.end());
  for (std::size_t i = 0; i < echo.size() && i < captured_packet.size() && i < host_packet.size(); ++i) {
    echo[i] = static_cast<std::uint8_t>(echo[i] ^ captured_packet[i] ^ host_packet[i]);
  }
  return echo;
}

}  // namespace sim::replay
