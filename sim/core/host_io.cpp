#include "sim/core/host_io.h"

#include <cmath>

namespace sim {

// Placeholder until the IO service lands: every request fails without reaching the host.
std::uint32_t HostIo::open(const std::string&, std::uint32_t) { return 0; }
void HostIo::close(std::uint32_t) {}
bool HostIo::read(std::uint32_t, std::uint32_t, std::string& data, std::int32_t* result) {
  data.clear();
  if (result != nullptr) *result = -1;
  return false;
}
std::int32_t HostIo::write(std::uint32_t, const std::string&) { return -1; }
std::int64_t HostIo::seek(std::uint32_t, std::int32_t, std::uint32_t) { return -1; }
double HostIo::voltmeter_read() { return std::nan(""); }
void HostIo::stop() { link_.send_block({8, 0, 0}, false); }

}  // namespace sim
