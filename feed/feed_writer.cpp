#include "feed/feed_writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "events/run_identity.h"
#include "feed/json_text.h"
#include "platform/feed_io.h"

namespace {

// The lines waiting: their bodies one after another in `text`, so that handing a line
// costs a copy into a buffer that keeps its size, not an allocation.
struct Line {
  std::uint64_t number;
  std::int64_t micros;
  std::size_t offset;
  std::size_t length;
};

struct Pending {
  std::vector<Line> lines;
  std::string text;
};

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  Pending queue;
  int fd = -1;
  std::string name;
  bool running = false;  // lines are taken
  bool closing = false;
  bool idle = true;      // the thread waits for lines
  bool sleeping = false; // the thread waits on `changed`
  std::uint64_t next_number = 0;
  std::uint64_t dropped = 0;
  bool told_dropping = false;
  std::thread thread;
};

// Never destroyed: a writer held in a write by a reader that never reads may outlive main.
Writer& writer = *new Writer;

// The time as text: the calendar part is formatted once a second, the microseconds
// by hand, since most lines of a run share their second.
void append_time(std::string& out, std::int64_t micros) {
  static std::int64_t second = -1;
  static char text[32];
  static std::size_t length = 0;
  std::int64_t this_second = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  if (this_second != second || length < 8) {
    second = this_second;
    length = format_utc_micros(this_second * 1000000, text);  // "...:SS.000000Z"
  }
  auto fraction = static_cast<int>(micros - this_second * 1000000);
  for (std::size_t digit = length - 2; digit >= length - 7; --digit) {
    text[digit] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(text, length);
}

void complete(std::string& out, const Line& line, const std::string& bodies) {
  out += "{\"v\":1,\"seq\":";
  json_append_integer(out, static_cast<std::int64_t>(line.number));
  out += ",\"time\":\"";
  append_time(out, line.micros);
  out += "\",";
  out.append(bodies, line.offset, line.length);
  out += "}\n";
}

void stop_on_error(const std::string& error) {
  std::fprintf(stderr, "benchsource: events: cannot write to %s (%s); no more events\n", writer.name.c_str(),
               error.c_str());
}

// While events come, the writer looks for them every NAP by itself (well within a
// millisecond of each event), so that the run's
// thread need not wake it for each one; after IDLE without any it sleeps until woken.
constexpr auto NAP = std::chrono::microseconds(400);
constexpr int NAPS_BEFORE_SLEEP = 125;  // 50 ms

void wait_for_lines(std::unique_lock<std::mutex>& lock) {
  auto ready = [] { return !writer.queue.lines.empty() || writer.closing; };
  writer.idle = writer.queue.lines.empty();
  for (int nap = 0; nap < NAPS_BEFORE_SLEEP; ++nap) {
    if (writer.changed.wait_for(lock, NAP, ready)) return;
  }
  writer.sleeping = true;
  writer.changed.wait(lock, ready);
  writer.sleeping = false;
}

void write_lines() {
  std::unique_lock<std::mutex> lock(writer.mutex);
  std::string text;
  Pending batch;
  for (;;) {
    wait_for_lines(lock);
    if (writer.queue.lines.empty()) return;
    writer.idle = false;
    batch.lines.clear();
    batch.text.clear();
    std::swap(batch, writer.queue);  // both keep their buffers for the next turn
    lock.unlock();
    text.clear();
    for (const Line& line : batch.lines) complete(text, line, batch.text);
    std::string error;
    bool written = plat_feed_write(writer.fd, text.data(), text.size(), &error);
    lock.lock();
    if (!written) {
      stop_on_error(error);
      writer.running = false;
      writer.queue = Pending{};
    }
    writer.changed.notify_all();
  }
}

}  // namespace

void feed_writer_start(int fd, const char* name) {
  std::lock_guard<std::mutex> lock(writer.mutex);
  writer.fd = fd;
  writer.name = name;
  writer.running = true;
  writer.thread = std::thread(write_lines);
}

bool feed_writer_running() {
  std::lock_guard<std::mutex> lock(writer.mutex);
  return writer.running;
}

bool feed_writer_hand(std::int64_t micros, std::string_view body, bool keep) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  if (!writer.running) return false;
  if (writer.queue.lines.size() >= FEED_QUEUE_LINES && !keep) {
    ++writer.dropped;
    ++writer.next_number;  // the gap in the numbers tells the reader what it lost
    if (!writer.told_dropping) {
      writer.told_dropping = true;
      lock.unlock();
      std::fprintf(stderr, "benchsource: events: the reader of %s is not keeping up; events are dropped "
                   "(each run's end counts them)\n", writer.name.c_str());
    }
    return false;
  }
  writer.queue.lines.push_back(Line{writer.next_number++, micros, writer.queue.text.size(), body.size()});
  writer.queue.text.append(body);
  bool wake = writer.sleeping;
  lock.unlock();
  if (wake) writer.changed.notify_one();
  return true;
}

std::uint64_t feed_writer_dropped() {
  std::lock_guard<std::mutex> lock(writer.mutex);
  return writer.dropped;
}

void feed_writer_finish(double seconds) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  if (!writer.thread.joinable()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool written =
      writer.changed.wait_until(lock, deadline, [] { return writer.queue.lines.empty() && writer.idle; }) ||
      !writer.running;
  writer.closing = true;
  writer.changed.notify_all();
  if (!written) {
    std::size_t left = writer.queue.lines.size();
    writer.running = false;
    writer.queue = Pending{};
    lock.unlock();
    std::fprintf(stderr, "benchsource: events: the reader of %s did not take the last events; %zu dropped\n",
                 writer.name.c_str(), left);
    writer.thread.detach();  // it may be held in a write until the process ends
    return;
  }
  writer.running = false;
  lock.unlock();
  writer.thread.join();
  plat_feed_close(writer.fd);
}
