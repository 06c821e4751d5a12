// Round trips through the device link, against a plain C client and the transport's
// own limit.
//
//   BM_RawEcho/N       transport only: one N-byte frame (4-byte little-endian count,
//                      then the bytes) to an echo thread over a Unix stream socket and
//                      back; no simulator.
//   BM_PipeRoundTrip/N pipe_write + pipe_read of an N-byte loopback packet through the
//                      virtual-board back end against the in-process simulator.
//   BM_RoundTripAgainstRawClient/N  the same round trips by the link and by the plain C
//                      client of bench/raw (the same frames and system calls) through
//                      the same simulator, in alternating rounds; per round the link's
//                      wall time over the client's (time_ratio_*) and its thread's CPU
//                      time over the client's (cpu_ratio_*), and each one's CPU per
//                      round trip (host_cpu_us / raw_cpu_us).
//
// The round trips also count the allocations made on the host's thread; there must be
// none per transfer (the counter host_allocs_per_round_trip).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/raw/raw_frames.h"
#include "link/usb_link.h"
#include "platform/posix/frame_socket.h"
#include "sim/adapters/socket_io.h"
#include "sim/simulator.h"

// Counts the calls to malloc (and so to operator new) made by the thread that counts.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(pointer, size);
}

namespace {

bool read_frame(int fd, std::vector<unsigned char>& buffer) {
  unsigned char header[FRAME_COUNT_SIZE];
  if (!simio::receive_all(fd, header, sizeof header)) return false;
  std::uint32_t length = decode_frame_count(header);
  if (length > buffer.size()) return false;
  return simio::receive_all(fd, buffer.data(), length);
}

void BM_RawEcho(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread echo([fd = fds[1], size] {
    std::vector<unsigned char> buffer(size);
    while (read_frame(fd, buffer)) {
      if (!send_whole_frame(fd, buffer.data(), size)) break;
    }
  });
  std::vector<unsigned char> out(size, 0x5A);
  std::vector<unsigned char> in(size);
  for (auto _ : state) {
    if (!send_whole_frame(fds[0], out.data(), size) || !read_frame(fds[0], in)) {
      state.SkipWithError("echo failed");
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  state.SetLabel("transport only");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_RawEcho)->Arg(12)->Arg(4096)->UseRealTime();

// A loopback packet: its header asks for another packet of the same size.
void fill_packet(std::vector<unsigned char>& packet, bool more) {
  auto size = static_cast<std::uint32_t>(packet.size());
  std::uint32_t header = size | (more ? 1u << 24 : 0u);
  std::memcpy(packet.data(), &header, 4);
  for (std::size_t i = 4; i < packet.size(); ++i) packet[i] = static_cast<unsigned char>(i * 13);
}

void BM_PipeRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  sim::Simulator simulator{sim::SimOptions{}};
  if (!simulator.start()) {
    state.SkipWithError("simulator did not start");
    return;
  }
  for (const auto& [name, value] : simulator.environment()) setenv(name.c_str(), value.c_str(), 1);
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  if (open_board(true) != 1) {
    state.SkipWithError("open_board failed");
    return;
  }
  UsbCommandBlock usbcb = {USB_CMND_LOOPBACK, 0, size};
  std::uint32_t moved = 0;
  std::vector<unsigned char> out(size);
  std::vector<unsigned char> in(size);
  fill_packet(out, true);
  bool ok = pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) != 0;
  counting = true;
  allocations = 0;
  for (auto _ : state) {
    if (!ok || pipe_write(write_pipe, out.data(), size, &moved) == 0 ||
        pipe_read(read_pipe, in.data(), size, &moved) == 0 || moved != size) {
      ok = false;
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  counting = false;
  long host_allocations = allocations;
  if (!ok) {
    state.SkipWithError("round trip failed");
  } else if (std::memcmp(in.data(), out.data(), size) != 0) {
    state.SkipWithError("loopback data differ");
  }
  // The last packet ends the loopback.
  fill_packet(out, false);
  if (ok && pipe_write(write_pipe, out.data(), size, &moved) != 0) pipe_read(read_pipe, in.data(), size, &moved);
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
  simulator.stop();
  for (const auto& [name, value] : simulator.environment()) unsetenv(name.c_str());
  state.counters["host_allocs_per_round_trip"] =
      benchmark::Counter(static_cast<double>(host_allocations) / static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_PipeRoundTrip)->Arg(12)->Arg(4096)->UseRealTime();

struct Round {
  double wall = 0;  // seconds for the round trips
  double cpu = 0;   // of the thread that made them
  bool ok = false;
};

// COUNT round trips of SIZE-byte loopback packets: the command block and the final
// packet (which ends the loopback) go untimed. `write` and `read` move one frame.
template <typename Write, typename Read>
Round timed_loopback(std::uint32_t size, int count, Write write, Read read) {
  std::vector<unsigned char> out(size), in(size);
  UsbCommandBlock usbcb = {USB_CMND_LOOPBACK, 0, size};
  Round round;
  bool ok = write(&usbcb, sizeof usbcb);
  fill_packet(out, true);
  double wall = raw_wall_seconds(), cpu = raw_thread_cpu_seconds();
  for (int i = 0; ok && i < count; ++i) ok = write(out.data(), size) && read(in.data(), size);
  round.wall = raw_wall_seconds() - wall;
  round.cpu = raw_thread_cpu_seconds() - cpu;
  fill_packet(out, false);
  round.ok = ok && write(out.data(), size) && read(in.data(), size) && std::memcmp(in.data(), out.data(), size) == 0;
  return round;
}

Round host_round(std::uint32_t size, int count) {
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  if (open_board(true) != 1) return {};
  std::uint32_t moved = 0;
  Round round = timed_loopback(
      size, count, [&](const void* data, std::uint32_t length) { return pipe_write(write_pipe, data, length, &moved) != 0; },
      [&](void* data, std::uint32_t length) { return pipe_read(read_pipe, data, length, &moved) != 0 && moved == length; });
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
  return round;
}

Round raw_round(const std::string& board, std::uint32_t size, int count) {
  int out = -1, in = -1;
  static RawReader reader;
  Round round;
  if (raw_open_board(board.c_str(), &out, &in) == 0) {
    raw_reader_init(&reader, in);
    round = timed_loopback(
        size, count, [&](const void* data, std::uint32_t length) { return raw_send_frame(out, data, length) == 0; },
        [&](void* data, std::uint32_t length) { return raw_receive_frame(&reader, data, length) == length; });
  }
  raw_close_board(out, in);
  return round;
}

void BM_RoundTripAgainstRawClient(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const int rounds = static_cast<int>(state.range(2));
  sim::Simulator simulator{sim::SimOptions{}};
  if (!simulator.start()) return state.SkipWithError("simulator did not start");
  for (const auto& [name, value] : simulator.environment()) setenv(name.c_str(), value.c_str(), 1);
  const std::string board = simulator.dir() + "/board00";
  bench::Comparison comparison;
  for (auto _ : state) {
    double elapsed = 0;
    for (int i = 0; i < rounds; ++i) {
      Round host, raw;
      bench::in_turn(i, [&] { host = host_round(size, count); }, [&] { raw = raw_round(board, size, count); });
      if (!host.ok || !raw.ok) {
        state.SkipWithError(host.ok ? "raw client's round trip failed" : "link's round trip failed");
        break;
      }
      comparison.add(host.wall, host.cpu, raw.wall, raw.cpu, count);
      elapsed += host.wall;
    }
    state.SetIterationTime(elapsed);
  }
  simulator.stop();
  for (const auto& [name, value] : simulator.environment()) unsetenv(name.c_str());
  comparison.report(state);
}
// Arguments: packet size, round trips per round, rounds.
BENCHMARK(BM_RoundTripAgainstRawClient)
    ->Args({12, 2000, 15})
    ->Args({4096, 2000, 15})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
