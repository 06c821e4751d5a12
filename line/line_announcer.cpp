#include "line/line_announcer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "events/run_events.h"
#include "events/run_identity.h"
#include "feed/json_text.h"
#include "results/store/stored_text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Announcer {
  std::mutex mutex;
  std::condition_variable changed;
  const LineSender* sender = nullptr;
  std::deque<std::string> queue;  // starts and ends, in order
  std::string progress;           // the latest progress not sent yet ("" when none)
  Clock::time_point progress_sent{};
  bool busy = false;  // the thread is sending
  bool closing = false;
  std::uint64_t lost = 0;
  std::string reason;      // why the last one was lost
  bool store_told = false; // a run's record said the server was not reached
  std::thread thread;
};

// Never destroyed: a thread held by a server that does not answer may outlive main.
Announcer& announcer = *new Announcer;

// The group under way as a person is shown it; the run's thread's own.
std::string group_title;

// An outside text as the store keeps it on the server (valid UTF-8), cut to a bound at a
// character's start.
std::string bounded(std::string_view text) {
  if (text.size() > LINE_TEXT_BYTES) {
    std::size_t cut = LINE_TEXT_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  return stored_text(text);
}

void text_field(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  json_append_text(out, value);
}

void integer_field(std::string& out, const char* name, std::int64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  json_append_integer(out, value);
}

// Every announcement says all a line page shows of the station, so that one page that
// missed some still draws it whole from the next.
std::string payload(const char* event, const RunFacts& run, std::int64_t done, std::int64_t due) {
  std::string out = "{\"v\":1";
  text_field(out, "event", event);
  text_field(out, "time", utc_now_millis());
  text_field(out, "station", bounded(run.station));
  text_field(out, "unit", bounded(run.unit));
  text_field(out, "operator", bounded(run.operator_name));
  text_field(out, "run", run.id);
  text_field(out, "kind", run.kind);
  integer_field(out, "selector", run.selector);
  text_field(out, "started", run.started);
  text_field(out, "state", std::string_view(event) == "run_end" ? "done" : "running");
  text_field(out, "group", group_title);
  integer_field(out, "done", done);
  integer_field(out, "due", due);
  return out;
}

void queue_must(std::string text) {
  std::unique_lock<std::mutex> lock(announcer.mutex);
  announcer.progress.clear();  // what it said is older than this
  if (announcer.queue.size() >= LINE_QUEUE) {
    ++announcer.lost;
    announcer.reason = "the server did not keep up";
    return;
  }
  announcer.queue.push_back(std::move(text));
  lock.unlock();
  announcer.changed.notify_one();
}

void queue_progress(std::string text) {
  std::unique_lock<std::mutex> lock(announcer.mutex);
  announcer.progress = std::move(text);
  lock.unlock();
  announcer.changed.notify_one();
}

void on_event(RunEvent& event, const RunFacts& run) {
  switch (event.kind) {
    case RunEventKind::run_begin:
      group_title.clear();
      queue_must(payload("run_begin", run, 0, 0) + "}");
      return;
    case RunEventKind::group_begin:
      group_title = event.group.title != nullptr ? event.group.title : "";
      queue_progress(payload("progress", run, 0, event.group.due) + "}");
      return;
    case RunEventKind::reading:
      if (events_run_active()) queue_progress(payload("progress", run, run.group_readings, run.group_due) + "}");
      return;
    case RunEventKind::group_end:
      queue_progress(payload("progress", run, event.group.readings, event.group.due) + "}");
      return;
    case RunEventKind::run_end: {
      const EndEvent& end = event.end;
      std::string text = payload("run_end", run, run.group_readings, run.group_due);
      text_field(text, "verdict", run_verdict_text(end.verdict));
      integer_field(text, "lines", end.lines);
      integer_field(text, "passed", end.passed);
      integer_field(text, "failed", end.failed);
      text_field(text, "ended", run.ended);
      text_field(text, "record", record_place_text(end.record));
      queue_must(text + "}");
      if (end.record != RecordPlace::store) {
        std::lock_guard<std::mutex> lock(announcer.mutex);
        announcer.store_told = true;
      }
      return;
    }
    default:
      return;
  }
}

const RunListener LINE = {"line", on_event};

// The next announcement due, taken from the queue; "" when none is due yet.
std::string next_due(Clock::time_point now) {
  std::string text;
  if (!announcer.queue.empty()) {
    text = std::move(announcer.queue.front());
    announcer.queue.pop_front();
  } else if (!announcer.progress.empty() &&
             now - announcer.progress_sent >= std::chrono::duration<double>(LINE_PROGRESS_SECONDS)) {
    text = std::move(announcer.progress);
    announcer.progress.clear();
    announcer.progress_sent = now;
  }
  return text;
}

void send_announcements() {
  std::unique_lock<std::mutex> lock(announcer.mutex);
  for (;;) {
    std::string text = next_due(Clock::now());
    if (text.empty()) {
      if (announcer.closing) break;
      if (announcer.progress.empty()) {
        announcer.changed.wait(lock);
      } else {
        announcer.changed.wait_until(lock, announcer.progress_sent + std::chrono::duration_cast<Clock::duration>(
                                                                         std::chrono::duration<double>(LINE_PROGRESS_SECONDS)));
      }
      continue;
    }
    announcer.busy = true;
    lock.unlock();
    std::string error;
    bool sent = announcer.sender->send(text, &error);
    lock.lock();
    announcer.busy = false;
    if (!sent) {
      ++announcer.lost;
      announcer.reason = error;
    }
    announcer.changed.notify_all();
  }
  lock.unlock();
  announcer.sender->close();
}

bool all_sent() { return announcer.queue.empty() && announcer.progress.empty() && !announcer.busy; }

}  // namespace

void line_announcer_start(const LineSender* sender) {
  std::lock_guard<std::mutex> lock(announcer.mutex);
  if (announcer.thread.joinable()) return;
  announcer.sender = sender;
  announcer.thread = std::thread(send_announcements);
  events_listen(&LINE);
}

void line_announcer_finish() {
  events_unlisten(&LINE);
  std::unique_lock<std::mutex> lock(announcer.mutex);
  if (!announcer.thread.joinable()) return;
  announcer.progress.clear();  // the run's end, announced, says more
  bool sent = announcer.changed.wait_for(lock, std::chrono::duration<double>(LINE_FINISH_SECONDS), all_sent);
  announcer.closing = true;
  std::uint64_t lost = announcer.lost + announcer.queue.size() + (announcer.busy ? 1 : 0);
  std::string reason = sent || !announcer.reason.empty() ? announcer.reason : "the server did not answer in time";
  bool told = announcer.store_told;
  announcer.queue.clear();
  lock.unlock();
  announcer.changed.notify_all();
  if (sent) {
    announcer.thread.join();
  } else {
    announcer.thread.detach();  // it may be held in a wait for the server until the process ends
  }
  if (lost > 0 && !told) {
    std::fprintf(stderr, "benchsource: line: %llu %s not sent to the server (%s)\n",
                 static_cast<unsigned long long>(lost), lost == 1 ? "announcement" : "announcements", reason.c_str());
  }
}
