/*
 * Answers one GPIB connection request by request, reading header and payload, letting the session
 * judge them, and sending reply and data as one message.
 */
#include "sim/replay/replay_meter.h"

#include <string>

namespace sim::replay {

void serve_meter_connection(ReplaySession& session, const GpibBus::Receive& receive, const GpibBus::Send& send) {
  std::string payload;
  std::string data;
  std::string answer;
  for (;;) {
    simgpib::Request request{};
    // The length is checked before it sizes the payload buffer.
    if (!receive(&request, sizeof request) || request.length > simgpib::MAX_PAYLOAD) return;
    payload.resize(request.length);
    if (request.length > 0 && !receive(payload.data(), payload.size())) return;
    simgpib::Reply reply{};
    data.clear();
    if (!session.serve_meter(request, payload, &reply, &data)) return;
    // Set here from the data, since the session leaves it 0.
    reply.length = static_cast<std::uint32_t>(data.size());
    answer.assign(reinterpret_cast<const char*>(&reply), sizeof reply);
    answer += data;
    if (!send(answer.data(), answer.size())) return;
  }
}

}  // namespace sim::replay
