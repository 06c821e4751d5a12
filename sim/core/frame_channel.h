// A closable queue of USB transfers (frames) between an adapter and a board's firmware.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace sim {

using Frame = std::vector<std::uint8_t>;

class FrameChannel {
 public:
  void push(Frame frame) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      frames_.push_back(std::move(frame));
    }
    ready_.notify_all();
  }

  // Waits for the next frame; false once the channel is closed and drained... or closed.
  bool pop(Frame& frame) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    --waiting_;
    if (closed_) return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }

  // As pop, but gives up after `timeout`.
  bool pop_for(Frame& frame, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); }) || closed_) return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      frames_.clear();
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
    return closed_ || (frames_.empty() && waiting_ > 0);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Frame> frames_;
  bool closed_ = false;
  int waiting_ = 0;
};

}  // namespace sim
