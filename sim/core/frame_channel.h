// A closable queue of USB transfers (frames) between an adapter and a board's firmware.
//
// A consumer that finds the queue empty first watches it for a short while before it
// goes to sleep: a host doing back-to-back transfers then hands each frame over without
// waking a sleeping thread, which costs more than the transfer itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

using Frame = std::vector<std::uint8_t>;

class FrameChannel {
 public:
  // How long a consumer watches an empty queue before it sleeps.
  static constexpr std::chrono::microseconds WATCH_TIME{100};

  void push(Frame frame) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      frames_.push_back(std::move(frame));
      available_.store(frames_.size(), std::memory_order_release);
      wake = sleepers_ > 0;
    }
    if (wake) ready_.notify_all();
  }

  // Waits for the next frame; false once the channel is closed.
  bool pop(Frame& frame) {
    Waiting waiting(waiting_);
    watch(std::chrono::steady_clock::now() + WATCH_TIME);
    std::unique_lock lock(mutex_);
    ++sleepers_;
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    --sleepers_;
    return take(frame);
  }

  // As pop, but gives up after `timeout`.
  bool pop_for(Frame& frame, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    watch(std::min(deadline, std::chrono::steady_clock::now() + WATCH_TIME));
    std::unique_lock lock(mutex_);
    ++sleepers_;
    bool ready = ready_.wait_until(lock, deadline, [&] { return closed_ || !frames_.empty(); });
    --sleepers_;
    return ready && take(frame);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      frames_.clear();
      available_.store(0, std::memory_order_release);
      closed_flag_.store(true, std::memory_order_release);
    }
    ready_.notify_all();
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

  // Watches the queue without the lock until a frame is there, it is closed, or the
  // deadline passes.
  void watch(std::chrono::steady_clock::time_point deadline) const {
    for (unsigned spins = 0;; ++spins) {
      if (available_.load(std::memory_order_acquire) != 0 || closed_flag_.load(std::memory_order_acquire)) return;
      if ((spins & 63) == 63) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::yield();  // a thread waiting for a core goes first
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }

  // Under the lock, with a frame there or the channel closed.
  bool take(Frame& frame) {
    if (closed_) return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    available_.store(frames_.size(), std::memory_order_release);
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Frame> frames_;
  bool closed_ = false;
  int sleepers_ = 0;              // consumers asleep on ready_
  std::atomic<int> waiting_{0};   // consumers in pop
  std::atomic<std::size_t> available_{0};
  std::atomic<bool> closed_flag_{false};
};

}  // namespace sim
