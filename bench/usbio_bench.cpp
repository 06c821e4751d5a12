// The IO service's throughput: an instrument reading a 4 MiB host file in 4096-byte
// requests, served by io_service, against the same exchange over bare framed sockets.
//
//   bench/usbio_bench [--benchmark_filter=...]
// Counter: MBps (file bytes moved per second). The rates depend mostly on how fast
// threads wake, so the host is compared with its baseline round by round.
//
// BM_ServiceAgainstRawClient: the service and a plain C host (bench/raw: the same frames
// and system calls, the file read with stdio) serving the same simulated board's
// firmware in alternating rounds; per round the service's throughput over the client's
// (throughput_ratio_*, and its inverse time_ratio_*) and its thread's CPU time over the
// client's (cpu_ratio_*), and each one's CPU per 4096-byte request (host_cpu_us /
// raw_cpu_us).
// BM_RawFramedRequests: transport only: two threads and two Unix stream sockets, the
// framing of the virtual boards and nothing else: the device sends a 12-byte request,
// the host answers with a 12-byte block and 4096 bytes from memory.
// BM_ServiceReadsHostFile: the same two threads and sockets, but the host is the
// service (blocking pipes through the link layer, the file read from disk) and the
// device speaks the framing contract directly, as a board's firmware would.
// BM_ServiceThroughSimulator: the same job by the simulated board's firmware, through
// the simulator's socket adapter and its transfer queues (more threads per exchange).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare_rounds.h"
#include "bench/raw/raw_frames.h"
#include "link/usb_link.h"
#include "sim/adapters/socket_io.h"
#include "sim/core/host_io.h"
#include "sim/simulator.h"
#include "usbio/io_service.h"

namespace {

constexpr std::uint32_t CHUNK = 4096;
constexpr std::uint32_t FILE_SIZE = 4u * 1024 * 1024;
constexpr double MB = 1048576.0;
using Clock = std::chrono::steady_clock;

const std::string& host_file() {
  static const std::string path = [] {
    std::string name = (std::filesystem::temp_directory_path() / ("usbio_bench." + std::to_string(getpid()))).string();
    std::vector<char> bytes(FILE_SIZE);
    for (std::uint32_t i = 0; i < FILE_SIZE; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(name, std::ios::binary).write(bytes.data(), FILE_SIZE);
    return name;
  }();
  return path;
}

void send_frame(int fd, const void* data, std::uint32_t length) {
  std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  iovec parts[2] = {{header, 4}, {const_cast<void*>(data), length}};
  if (writev(fd, parts, 2) != static_cast<ssize_t>(4 + length)) std::abort();
}

void receive_exact(int fd, void* data, std::size_t length) {
  if (!simio::receive_all(fd, data, length)) std::abort();
}

// One frame into `data` (at most `capacity` bytes); its length.
std::uint32_t receive_frame(int fd, void* data, std::uint32_t capacity) {
  std::uint8_t header[4];
  receive_exact(fd, header, 4);
  std::uint32_t length = static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16) |
                         static_cast<std::uint32_t>(header[3]) << 24;
  if (length > capacity) std::abort();
  receive_exact(fd, data, length);
  return length;
}

void report(benchmark::State& state, double bytes, double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MBps"] = bytes / seconds / MB;
}

void BM_RawFramedRequests(benchmark::State& state) {
  int in[2];
  int out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0) std::abort();
  std::vector<std::uint8_t> source(FILE_SIZE, 0x5A);
  double bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::thread host([&] {
      std::uint32_t request[3];
      for (std::uint32_t offset = 0; offset < FILE_SIZE; offset += CHUNK) {
        receive_frame(in[1], request, sizeof request);
        std::uint32_t reply[3] = {USBIO_FILE_READ_REPLY, CHUNK, CHUNK};
        send_frame(out[0], reply, sizeof reply);
        send_frame(out[0], source.data() + offset, CHUNK);
      }
    });
    std::vector<std::uint8_t> chunk(CHUNK);
    for (std::uint32_t offset = 0; offset < FILE_SIZE; offset += CHUNK) {
      std::uint32_t request[3] = {USBIO_FILE_READ, 3, CHUNK};
      send_frame(in[0], request, sizeof request);
      std::uint32_t reply[3];
      receive_frame(out[1], reply, sizeof reply);
      receive_frame(out[1], chunk.data(), CHUNK);
    }
    host.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    bytes += FILE_SIZE;
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
  state.SetLabel("transport only");
  report(state, bytes, seconds);
}

int listen_at(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    std::abort();
  }
  return fd;
}

// The host side of one run: the service with the start request, its console text
// put aside.
double serve_once() {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  auto start = Clock::now();
  io_service(true);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  return elapsed;
}

void open_first_board(const std::string& folder) {
  setenv("BENCHSOURCE_VIRTUAL_BOARDS", folder.c_str(), 1);
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  if (open_board(false) != 1) std::abort();
}

void close_board() {
  plat_pipe_close(read_pipe);
  plat_pipe_close(write_pipe);
  read_pipe = write_pipe = 0;
  unsetenv("BENCHSOURCE_VIRTUAL_BOARDS");
}

// A board's firmware reading the whole host file, on the bare sockets.
void device_reads_file(int in, int out) {
  std::uint32_t block[3];
  receive_frame(out, block, sizeof block);  // the start request
  const std::string& name = host_file();
  std::vector<std::uint8_t> info(4 + name.size() + 1, 0);
  info[1] = 0x80;  // 0x8000: "rb"
  std::memcpy(info.data() + 4, name.data(), name.size());
  std::uint32_t open[3] = {USBIO_FILE_OPEN, 0, static_cast<std::uint32_t>(info.size())};
  send_frame(in, open, sizeof open);
  send_frame(in, info.data(), static_cast<std::uint32_t>(info.size()));
  receive_frame(out, block, sizeof block);
  std::uint32_t handle = block[1];
  std::vector<std::uint8_t> chunk(CHUNK);
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t read[3] = {USBIO_FILE_READ, handle, CHUNK};
    send_frame(in, read, sizeof read);
    receive_frame(out, block, sizeof block);
    if (block[2] > 0) receive_frame(out, chunk.data(), CHUNK);
    total += block[2];
    if (block[1] == 0 || block[2] == 0) break;
  }
  if (total != FILE_SIZE) std::abort();
  std::uint32_t close_request[3] = {USBIO_FILE_CLOSE, handle, 0};
  send_frame(in, close_request, sizeof close_request);
  std::uint32_t stop[3] = {USBIO_STOP, 0, 0};
  send_frame(in, stop, sizeof stop);
}

void BM_ServiceReadsHostFile(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / ("usbio_bench_board." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder + "/board00");
  int in_listener = listen_at(folder + "/board00/PIPE_0x00");
  int out_listener = listen_at(folder + "/board00/PIPE_0x01");
  host_file();
  open_first_board(folder);
  int in = accept(in_listener, nullptr, nullptr);
  int out = accept(out_listener, nullptr, nullptr);
  double bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::thread device([&] { device_reads_file(in, out); });
    double elapsed = serve_once();
    device.join();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    bytes += FILE_SIZE;
  }
  close_board();
  for (int fd : {in, out, in_listener, out_listener}) close(fd);
  std::filesystem::remove_all(folder);
  report(state, bytes, seconds);
}

// A simulator whose board's firmware reads the whole host file in CHUNK-byte requests
// each time the host starts the service.
std::unique_ptr<sim::Simulator> reading_simulator() {
  auto simulator = std::make_unique<sim::Simulator>(sim::SimOptions{});
  if (!simulator->start()) std::abort();
  std::string name = host_file();
  simulator->board(0).set_usbio_program([name](sim::HostLink& link) {
    sim::HostIo io(link);
    std::uint32_t file = io.open(name, sim::HostIo::READ_BINARY);
    std::string data;
    std::uint64_t total = 0;
    std::int32_t result = 0;
    do {
      io.read(file, CHUNK, data, &result);
      total += data.size();
    } while (result > 0 && !data.empty());
    if (total != FILE_SIZE) std::abort();
    io.close(file);
    io.stop();
  });
  return simulator;
}

void BM_ServiceThroughSimulator(benchmark::State& state) {
  auto simulator = reading_simulator();
  open_first_board(simulator->dir());
  double bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    double elapsed = serve_once();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    bytes += FILE_SIZE;
  }
  close_board();
  simulator->stop();
  report(state, bytes, seconds);
}

struct Round {
  double wall = 0;
  double cpu = 0;  // of the serving thread
};

Round service_round(const std::string& folder) {
  open_first_board(folder);
  double cpu = raw_thread_cpu_seconds();
  Round round;
  round.wall = serve_once();
  round.cpu = raw_thread_cpu_seconds() - cpu;
  close_board();
  return round;
}

// The plain C host: the start block, then the board's requests until it stops, files
// read with stdio into one buffer.
bool raw_serve(RawReader* reader, int out) {
  static std::uint8_t data[CHUNK + 4];
  std::FILE* file = nullptr;
  if (raw_send_block(out, USBIO_START, 0, 0) != 0) return false;
  for (;;) {
    std::uint32_t block[3];
    if (raw_receive_frame(reader, block, sizeof block) != sizeof block) return false;
    switch (block[0]) {
      case USBIO_STOP:
        if (file) std::fclose(file);
        return true;
      case USBIO_FILE_OPEN: {
        std::int64_t length = raw_receive_frame(reader, data, sizeof data - 1);
        if (length < 4) return false;
        data[length] = 0;
        if (!file) file = std::fopen(reinterpret_cast<char*>(data) + 4, "rb");
        if (raw_send_block(out, USBIO_FILE_OPEN_REPLY, file ? 1 : 0, 0) != 0) return false;
        break;
      }
      case USBIO_FILE_READ: {
        std::uint32_t count = std::min(block[2], CHUNK);
        std::uint32_t n = file ? static_cast<std::uint32_t>(std::fread(data, 1, count, file)) : 0;
        std::uint32_t param = file && !std::feof(file) ? n : 0;
        if (raw_send_block(out, USBIO_FILE_READ_REPLY, param, n) != 0) return false;
        if (n > 0 && raw_send_frame(out, data, n) != 0) return false;
        break;
      }
      case USBIO_FILE_CLOSE:
        if (file) std::fclose(file);
        file = nullptr;
        break;
      default:
        return false;
    }
  }
}

Round raw_round(const std::string& folder, bool* ok) {
  int out = -1, in = -1;
  static RawReader reader;
  Round round;
  *ok = raw_open_board((folder + "/board00").c_str(), &out, &in) == 0;
  raw_reader_init(&reader, in);
  double wall = raw_wall_seconds(), cpu = raw_thread_cpu_seconds();
  *ok = *ok && raw_serve(&reader, out);
  round.wall = raw_wall_seconds() - wall;
  round.cpu = raw_thread_cpu_seconds() - cpu;
  raw_close_board(out, in);
  return round;
}

void BM_ServiceAgainstRawClient(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  auto simulator = reading_simulator();
  bench::Comparison comparison;
  double bytes = 0, seconds = 0;
  for (auto _ : state) {
    double elapsed = 0;
    for (int i = 0; i < rounds; ++i) {
      bool ok = true;
      Round host, raw;
      bench::in_turn(i, [&] { host = service_round(simulator->dir()); }, [&] { raw = raw_round(simulator->dir(), &ok); });
      if (!ok) {
        state.SkipWithError("raw client failed");
        break;
      }
      comparison.add(host.wall, host.cpu, raw.wall, raw.cpu, FILE_SIZE / CHUNK);
      elapsed += host.wall;
      bytes += FILE_SIZE;
    }
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  simulator->stop();
  comparison.report(state);
  report(state, bytes, seconds);
}

// How long the service takes to end when the board goes while the host waits for a
// request: the whole run of a job that prints one line and is unplugged as the reply
// arrives. Counter: ms.
void BM_UnplugWhileWaiting(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    sim::SimOptions options;
    std::string words[] = {"benchsim", "--fault", "unplug-after=2"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data()};
    int next = 0;
    if (!options.parse(3, argv, &next)) std::abort();
    sim::Simulator simulator(options);
    if (!simulator.start()) std::abort();
    simulator.board(0).set_usbio_program([](sim::HostLink& link) { sim::HostIo(link).print("x\n"); });
    open_first_board(simulator.dir());
    double elapsed = serve_once();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    close_board();
    simulator.stop();
  }
  state.counters["ms"] = seconds / static_cast<double>(state.iterations()) * 1000;
}

BENCHMARK(BM_RawFramedRequests)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceReadsHostFile)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceThroughSimulator)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceAgainstRawClient)->Arg(15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnplugWhileWaiting)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
