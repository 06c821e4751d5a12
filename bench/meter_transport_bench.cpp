// One dmm_read over the LXI socket transport (driver, SCPI model, platform stream, the
// simulator's TCP meter) against a bare TCP request/reply of the same bytes ("READ?\n"
// and the reading's line) to the same server. The target: dmm_read at most 2 x the raw
// round trip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dmm/dmm.h"
#include "platform/settings.h"
#include "sim/simulator.h"

namespace {

// The simulator with its meter on a loopback TCP port, reading 1 V, and BENCHSOURCE_METER
// pointing at it.
std::unique_ptr<sim::Simulator> tcp_meter() {
  sim::SimOptions options;
  options.meter_bus = sim::MeterBus::tcp;
  options.meter_voltage = 1.0;
  options.gpib_library = SIM_GPIB_LIB_PATH;
  auto simulator = std::make_unique<sim::Simulator>(options);
  if (!simulator->start()) return nullptr;
  for (const auto& [name, value] : simulator->environment()) setenv(name.c_str(), value.c_str(), 1);
  return simulator;
}

// Standard output goes to /dev/null while it lives, so that the driver's lines stay
// out of the results (which may be JSON).
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

int port_of(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

void BM_DmmReadOverTcp(benchmark::State& state) {
  auto simulator = tcp_meter();
  setenv(METER_MODEL_VARIABLE, "scpi", 1);
  int result = 1;
  if (simulator) {
    QuietStdout quiet;
    result = dmm_init();
  }
  if (result != 0) {
    state.SkipWithError("the meter did not open");
    return;
  }
  dmm_configure(10.0, 1, 0.0, DMM_AUTO_ZERO_OFF);
  for (auto _ : state) benchmark::DoNotOptimize(dmm_read());
  QuietStdout quiet;
  dmm_offline();
}
BENCHMARK(BM_DmmReadOverTcp)->UseRealTime();

void BM_RawTcpRequestReply(benchmark::State& state) {
  auto simulator = tcp_meter();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(simulator ? port_of(simulator->environment()[METER_VARIABLE]) : 0));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!simulator || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot reach the meter");
    close(fd);
    return;
  }
  const char request[] = "READ?\n";
  char reply[64];
  for (auto _ : state) {
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1) break;
    for (std::size_t got = 0; got == 0 || reply[got - 1] != '\n';) {
      ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
}
BENCHMARK(BM_RawTcpRequestReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
