// The meter of a replay: each request of a GPIB connection goes to the session, which
// answers it as the capture did.
#pragma once

#include "sim/adapters/gpib_bus.h"
#include "sim/replay/replay_session.h"

namespace sim::replay {

// Serves one connection until it ends or the session refuses a request.
void serve_meter_connection(ReplaySession& session, const GpibBus::Receive& receive, const GpibBus::Send& send);

}  // namespace sim::replay
