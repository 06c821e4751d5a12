// Transport fuzzing of the voltmeter: the driver over the LXI socket to a hostile meter,
// a relay in front of benchsim's meter that passes every command and reply on but gives
// each reading a number of its own (the query's count) and mangles some replies: sent
// late (after the host's time-out, with the next reply), twice, in two parts, cut short
// (its rest with the next reply), longer than any reply buffer, as NUL bytes, as other
// bytes, or not at all. Every reading must be the current query's number or be marked
// failed, and a reply that arrives whole and in time must be read. Seeded: the seeds
// are printed, and HOSTILE_SEED=N runs the same streams again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dmm/dmm.h"
#include "platform/settings.h"
#include "support/capture.h"
#include "support/sim_fixture.h"

using testsupport::SimBench;
using testsupport::StdoutCapture;

namespace {

enum class Reply { clean, doubled, in_parts, late, cut, silent, huge, nul, other };
const char* const REPLY_NAMES[] = {"clean", "doubled", "in parts", "late", "cut", "silent", "huge", "nul", "other"};

// Whole and in time: the reading must be the query's.
bool must_be_read(Reply reply) { return reply == Reply::clean || reply == Reply::doubled || reply == Reply::in_parts; }
// The host waits out its time-out for these.
bool times_out(Reply reply) { return reply == Reply::late || reply == Reply::cut || reply == Reply::silent; }

constexpr int QUERIES = 30;
constexpr int MOST_TIME_OUTS = 5;  // keeps a round within about half a minute
constexpr int ROUNDS = 2;

// What the relay does with each reading query, in turn.
std::vector<Reply> schedule(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Reply> replies;
  int time_outs = 0;
  while (replies.size() < QUERIES) {
    auto reply = static_cast<Reply>(std::uniform_int_distribution<int>(0, 15)(random) % 9);
    if (times_out(reply) && time_outs == MOST_TIME_OUTS) continue;
    time_outs += times_out(reply) ? 1 : 0;
    replies.push_back(reply);
  }
  return replies;
}

std::string reading_text(int query) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.9E", static_cast<double>(query + 1));
  return text;
}

bool send_text(int fd, const std::string& bytes) {
  return bytes.empty() || send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// One line from `fd` (its line feed left out), waiting at most `wait_ms` for each part
// (-1: until the peer goes).
bool receive_line(int fd, std::string* pending, std::string* line, int wait_ms) {
  for (;;) {
    std::size_t end = pending->find('\n');
    if (end != std::string::npos) {
      *line = pending->substr(0, end);
      pending->erase(0, end + 1);
      return true;
    }
    pollfd entry = {fd, POLLIN, 0};
    char chunk[4096];
    if (poll(&entry, 1, wait_ms) <= 0) return false;
    ssize_t count = recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0) return false;
    pending->append(chunk, static_cast<std::size_t>(count));
  }
}

class HostileMeter {
 public:
  HostileMeter(int upstream_port, std::vector<Reply> replies, std::uint32_t seed)
      : replies_(std::move(replies)), random_(seed) {
    upstream_ = connect_to(upstream_port);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    relay_ = std::thread([this] { serve(); });
  }
  ~HostileMeter() {
    shutdown(listener_, SHUT_RDWR);
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    relay_.join();
    for (int fd : {listener_, upstream_, client_}) {
      if (fd >= 0) close(fd);
    }
  }
  int port() const { return port_; }

 private:
  static int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
  }

  void serve() {
    client_ = accept(listener_, nullptr, nullptr);
    std::string from_client;
    std::string from_meter;
    std::string command;
    while (client_ >= 0 && receive_line(client_, &from_client, &command, -1)) {
      if (!send_text(upstream_, command + "\n")) return;
      if (!command.ends_with("?")) continue;
      std::string reply;
      if (!receive_line(upstream_, &from_meter, &reply, 5000)) return;  // benchsim's meter answers every query
      if (command != "READ?") {
        send_text(client_, held_ + reply + "\n");
        held_.clear();
        continue;
      }
      if (queries_ < static_cast<int>(replies_.size())) answer(replies_[static_cast<std::size_t>(queries_)]);
      ++queries_;
    }
  }

  // The reply to the reading query under way, mangled as `reply` says.
  void answer(Reply reply) {
    std::string line = reading_text(queries_) + "\n";
    std::string before = std::exchange(held_, std::string());
    switch (reply) {
      case Reply::clean:
        send_text(client_, before + line);
        break;
      case Reply::doubled:
        send_text(client_, before + line + line);
        break;
      case Reply::in_parts:
        send_text(client_, before + line.substr(0, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send_text(client_, line.substr(5));
        break;
      case Reply::late:
        held_ = before + line;
        break;
      case Reply::cut:
        send_text(client_, before + line.substr(0, 6));
        held_ = line.substr(6);
        break;
      case Reply::silent:
        held_ = before;
        break;
      case Reply::huge:
        send_text(client_, before + line.substr(0, line.size() - 1) + std::string(3000, '0') + "\n");
        break;
      case Reply::nul:
        send_text(client_, before + std::string(4, '\0') + "\n");
        break;
      case Reply::other: {
        std::string bytes = before;
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < 12; ++i) {
          char c = static_cast<char>(byte(random_));
          bytes += c == '\n' ? '#' : c;
        }
        send_text(client_, bytes + "\n");
        break;
      }
    }
  }

  std::vector<Reply> replies_;
  std::mt19937 random_;
  int upstream_ = -1;
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  int queries_ = 0;
  std::string held_;  // bytes that go out in front of the next reply
  std::thread relay_;
};

std::uint32_t base_seed() {
  const char* chosen = std::getenv("HOSTILE_SEED");
  return chosen != nullptr ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : 20270102u;
}

TEST(HostileMeter, EveryReadingIsTheCurrentQuerysOrFailed) {
  std::uint32_t seed = base_seed();
  std::printf("hostile meter seeds %u to %u (HOSTILE_SEED=%u repeats them)\n", seed, seed + ROUNDS - 1, seed);
  setenv(METER_MODEL_VARIABLE, "scpi", 1);
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<Reply> replies = schedule(seed + static_cast<std::uint32_t>(round));
    SimBench bench("--meter-bus tcp");
    const std::string upstream = std::getenv(METER_VARIABLE);
    HostileMeter meter(std::atoi(upstream.substr(upstream.rfind(':') + 1).c_str()), replies,
                       seed + static_cast<std::uint32_t>(round));
    setenv(METER_VARIABLE, ("tcpip://127.0.0.1:" + std::to_string(meter.port())).c_str(), 1);
    dmm_initialised = 0;
    StdoutCapture quiet;  // the driver's console text; gtest's reports come after it
    int opened = dmm_init();
    dmm_configure(10.0, 2, 0.01, DMM_AUTO_ZERO_ON);
    std::vector<std::pair<double, bool>> readings;
    for (int query = 0; query < QUERIES && opened == 0; ++query) {
      double reading = dmm_read();
      readings.emplace_back(reading, dmm_read_failed());
    }
    dmm_offline();
    quiet.finish();
    ASSERT_EQ(opened, 0);
    std::string trail;
    for (std::size_t query = 0; query < readings.size(); ++query) {
      auto [reading, failed] = readings[query];
      Reply reply = replies[query];
      trail += std::string(REPLY_NAMES[static_cast<int>(reply)]) + (failed ? " (failed) " : " ");
      SCOPED_TRACE("seed " + std::to_string(seed + static_cast<std::uint32_t>(round)) + ", query " +
                   std::to_string(query) + ", replies so far: " + trail);
      if (!failed) {
        EXPECT_EQ(reading, static_cast<double>(query) + 1.0);
      }
      if (must_be_read(reply)) {
        EXPECT_FALSE(failed);
      }
    }
  }
  unsetenv(METER_MODEL_VARIABLE);
}

}  // namespace
