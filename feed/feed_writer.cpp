#include "feed/feed_writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "events/run_identity.h"
#include "feed/json_text.h"
#include "platform/feed_io.h"

namespace {

struct Line {
  std::uint64_t number;
  std::int64_t micros;
  std::string body;
};

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Line> queue;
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

void complete(std::string& out, const Line& line) {
  char time[32];
  std::size_t length = format_utc_micros(line.micros, time);
  out += "{\"v\":1,\"seq\":";
  json_append_integer(out, static_cast<std::int64_t>(line.number));
  out += ",\"time\":\"";
  out.append(time, length);
  out += "\",";
  out += line.body;
  out += "}\n";
}

void stop_on_error(const std::string& error) {
  std::fprintf(stderr, "benchsource: events: cannot write to %s (%s); no more events\n", writer.name.c_str(),
               error.c_str());
}

void write_lines() {
  std::unique_lock<std::mutex> lock(writer.mutex);
  std::string text;
  for (;;) {
    writer.idle = writer.queue.empty();
    writer.sleeping = true;
    writer.changed.wait(lock, [] { return !writer.queue.empty() || writer.closing; });
    writer.sleeping = false;
    if (writer.queue.empty()) return;
    writer.idle = false;
    std::deque<Line> batch;
    batch.swap(writer.queue);
    lock.unlock();
    text.clear();
    for (const Line& line : batch) complete(text, line);
    std::string error;
    bool written = plat_feed_write(writer.fd, text.data(), text.size(), &error);
    lock.lock();
    if (!written) {
      stop_on_error(error);
      writer.running = false;
      writer.queue.clear();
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

bool feed_writer_hand(std::int64_t micros, std::string&& body, bool keep) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  if (!writer.running) return false;
  if (writer.queue.size() >= FEED_QUEUE_LINES && !keep) {
    ++writer.dropped;
    if (!writer.told_dropping) {
      writer.told_dropping = true;
      lock.unlock();
      std::fprintf(stderr, "benchsource: events: the reader of %s is not keeping up; events are dropped "
                   "(each run's end counts them)\n", writer.name.c_str());
    }
    return false;
  }
  writer.queue.push_back(Line{writer.next_number++, micros, std::move(body)});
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
  bool written = writer.changed.wait_until(lock, deadline, [] { return writer.queue.empty() && writer.idle; }) ||
                 !writer.running;
  writer.closing = true;
  writer.changed.notify_all();
  if (!written) {
    std::size_t left = writer.queue.size();
    writer.running = false;
    writer.queue.clear();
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
