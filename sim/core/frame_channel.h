// A closable queue of USB transfers (frames) between an adapter and a board's firmware.
//
// A consumer that finds the queue empty sleeps at once: watching it instead would burn
// a core the host (and everything else on the machine) needs more than the simulator.
// An adapter may instead be the queue's source: the consumer then reads the next frame
// itself, in its own thread, and no thread has to wake another for each transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

using Frame = std::vector<std::uint8_t>;

class FrameChannel {
 public:
  void push(Frame frame) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      frames_.push_back(std::move(frame));
      wake = sleepers_ > 0;
    }
    if (wake) ready_.notify_all();
  }

  // Where pop takes frames when none are queued. `pull` blocks until the next frame is
  // there (false: no more will come); `interrupt` makes a pull under way, or the next
  // one, return false (close calls it).
  struct Source {
    std::function<bool(Frame&)> pull;
    std::function<void()> interrupt;
  };

  // Set before the consumer pops from the source, cleared (an empty Source) once it no
  // longer does.
  void set_source(Source source) {
    {
      std::lock_guard lock(mutex_);
      source_ = std::move(source);
    }
    ready_.notify_all();
  }

  // Waits for the next frame; false once the channel is closed.
  bool pop(Frame& frame) {
    Waiting waiting(waiting_);
    std::unique_lock lock(mutex_);
    ++sleepers_;
    ready_.wait(lock, [&] { return closed_ || !frames_.empty() || source_.pull; });
    --sleepers_;
    if (closed_ || !frames_.empty() || !source_.pull) return take(frame);
    auto pull = source_.pull;  // the consumer's own copy: set_source may run meanwhile
    lock.unlock();
    bool pulled = pull(frame);
    lock.lock();
    return pulled && !closed_;
  }

  // As pop, but gives up after `timeout`.
  bool pop_for(Frame& frame, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    ++sleepers_;
    bool ready = ready_.wait_until(lock, deadline, [&] { return closed_ || !frames_.empty(); });
    --sleepers_;
    return ready && take(frame);
  }

  void close() {
    std::function<void()> interrupt;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      frames_.clear();
      interrupt = source_.interrupt;
    }
    ready_.notify_all();
    if (interrupt) interrupt();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Nothing queued and the consumer waiting for more: everything pushed has been taken
  // and dealt with.
  bool idle() const {
    std::lock_guard lock(mutex_);
    return closed_ || (frames_.empty() && waiting_.load() > 0);
  }

 private:
  // Counts a consumer in pop, watching or asleep.
  struct Waiting {
    explicit Waiting(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Waiting() { --count_; }
    std::atomic<int>& count_;
  };

  // Under the lock, with a frame there or the channel closed.
  bool take(Frame& frame) {
    if (closed_) return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Frame> frames_;
  bool closed_ = false;
  Source source_;
  int sleepers_ = 0;              // consumers asleep on ready_
  std::atomic<int> waiting_{0};   // consumers in pop
};

}  // namespace sim
