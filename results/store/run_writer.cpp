/*
 * Runs a queue of jobs on one background thread, started by the first run handed over. A single
 * mutex guards the queue and flags, and a single condition variable announces every change to both
 * the thread and those waiting for it.
 */
#include "results/store/run_writer.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "results/run_record.h"

namespace {

struct Job {
  RunWrite write;
  RunRecord run;
};

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;
  // Covers the time when a job has left the queue but is not yet written, so a drain does not
  // return early.
  bool busy = false;      // a run is being written
  bool stopping = false;  // write what is queued, then end the thread
  bool exit_handler = false;
  std::thread thread;
};

// Made before main, so it outlives the exit handler that joins its thread.
Writer writer;

void write_queued_runs() {
  std::unique_lock<std::mutex> lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [] { return !writer.queue.empty() || writer.stopping; });
    // Stopping ends the loop only once the queue is empty.
    if (writer.queue.empty()) return;
    Job job = std::move(writer.queue.front());
    writer.queue.pop_front();
    writer.busy = true;
    // Unlocked during the write, so handing over another run does not wait for the store.
    lock.unlock();
    job.write(job.run);
    lock.lock();
    writer.busy = false;
    writer.changed.notify_all();
  }
}

}  // namespace

void run_writer_hand(RunWrite write, RunRecord&& run) {
  std::lock_guard<std::mutex> lock(writer.mutex);
  if (!writer.thread.joinable()) {
    writer.stopping = false;
    writer.thread = std::thread(write_queued_runs);
    if (!writer.exit_handler) std::atexit(run_writer_stop);
    writer.exit_handler = true;
  }
  writer.queue.push_back(Job{write, std::move(run)});
  writer.changed.notify_all();
}

void run_writer_drain() {
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [] { return writer.queue.empty() && !writer.busy; });
}

void run_writer_stop() {
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.stopping = true;
  }
  writer.changed.notify_all();
  // Joined without the mutex, which the thread needs to finish.
  if (writer.thread.joinable()) writer.thread.join();
}
