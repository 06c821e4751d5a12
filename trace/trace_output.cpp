#include "trace/trace_output.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// How long the writer lets blocks gather while they keep coming, and how many empty
// rounds it waits before it sleeps until it is woken.
constexpr std::chrono::milliseconds GATHER_TIME{1};
constexpr int IDLE_ROUNDS = 100;
// Pending bytes at which the writer is woken at once (a file takes large writes for
// less than small ones), and at which the traced operations wait for it.
constexpr std::size_t WAKE_SIZE = std::size_t{1} << 20;
constexpr std::size_t PENDING_LIMIT = std::size_t{64} << 20;
// How long a reader of a FIFO may take nothing before the writing fails.
constexpr int STALL_LIMIT_MS = 2000;

}  // namespace

// An existing file is emptied through a handle of its own, closed at once, and written
// through a handle that appends (writing at its end, which is all the capture does).
// ext4 writes out a file emptied by its handle when that handle is closed (so that a
// rewritten file survives a crash): with one handle the whole capture would go to the
// disk while the process exits. Emptying a large file takes time of its own, so the
// writer thread does it before its first write (a file that holds nothing needs none).
// A FIFO or a device is opened once: closing a handle would end the reader's stream.
bool TraceOutput::open(const char* path, const TraceFileCalls& calls, bool writer_thread) {
  close();
  calls_ = &calls;
  stopping_ = false;
  background_ = false;
  bool holds_data = false;
  error_ = calls.open(path, &fd_, &holds_data);
  if (error_ != 0) {
    fd_ = -1;
    return false;
  }
  const std::string emptied = holds_data ? path : "";
  if (writer_thread && start_writer(emptied)) return true;
  error_ = emptied.empty() ? 0 : calls.empty(path);
  if (error_ == 0) return true;
  calls.close(fd_);
  fd_ = -1;
  return false;
}

// False when no thread could be started: the blocks are then written at once, which is
// slower but the same.
bool TraceOutput::start_writer(const std::string& emptied) {
  try {
    writer_ = std::thread([this, emptied] { run_writer(emptied); });
  } catch (const std::system_error&) {
    return false;
  }
  background_ = true;
  return true;
}

int TraceOutput::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool TraceOutput::append(const std::uint8_t* data, std::size_t size) {
  std::uint8_t* room = claim(size);
  if (room == nullptr) return false;
  std::memcpy(room, data, size);
  return commit(size);
}

std::uint8_t* TraceOutput::claim(std::size_t size) {
  if (fd_ < 0) return nullptr;
  if (!background_) return error_ == 0 && make_room(size) ? pending_ : nullptr;
  mutex_.lock();
  if (error_ == 0 && pending_size_ > 0 && pending_size_ + size > PENDING_LIMIT) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    while (error_ == 0 && pending_size_ > 0 && pending_size_ + size > PENDING_LIMIT) {
      wake_.notify_one();
      drained_.wait(lock);
    }
    lock.release();
  }
  if (error_ == 0 && make_room(size)) return pending_ + pending_size_;
  mutex_.unlock();
  return nullptr;
}

bool TraceOutput::commit(std::size_t size) {
  if (!background_) {
    error_ = write_now(pending_, size);
    return error_ == 0;
  }
  const bool filled = pending_size_ < WAKE_SIZE && pending_size_ + size >= WAKE_SIZE;
  pending_size_ += size;
  if (writer_asleep_ || filled) wake_.notify_one();
  mutex_.unlock();
  return true;
}

bool TraceOutput::make_room(std::size_t size) {
  const std::size_t used = background_ ? pending_size_ : 0;
  if (used + size <= pending_capacity_) return true;
  std::size_t wanted = pending_capacity_ == 0 ? 65536 : pending_capacity_;
  while (wanted < used + size) wanted *= 2;
  void* grown = std::realloc(pending_, wanted);
  if (grown == nullptr) {
    error_ = ENOMEM;
    return false;
  }
  pending_ = static_cast<std::uint8_t*>(grown);
  pending_capacity_ = wanted;
  return true;
}

bool TraceOutput::close() {
  if (fd_ < 0) return error_ == 0;
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  calls_->close(fd_);
  fd_ = -1;
  std::free(pending_);
  pending_ = nullptr;
  pending_size_ = pending_capacity_ = 0;
  return error_ == 0;
}

int TraceOutput::write_now(const std::uint8_t* data, std::size_t size) {
  return calls_->write(fd_, data, size, STALL_LIMIT_MS);
}

// Empties `emptied` when it is named, then takes whatever is pending (swapping buffers
// with the traced operations) and writes it, every GATHER_TIME while blocks keep coming;
// after IDLE_ROUNDS empty rounds it sleeps until append wakes it. After a failed write it
// takes and drops what it is handed.
void TraceOutput::run_writer(const std::string& emptied) {
  std::uint8_t* taken = nullptr;
  std::size_t taken_capacity = 0;
  int idle_rounds = 0;
  bool wrote = false;
  const int emptying_error = emptied.empty() ? 0 : calls_->empty(emptied.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  if (emptying_error != 0) error_ = emptying_error;
  for (;;) {
    if (pending_size_ == 0) {
      if (stopping_) break;
      auto ready = [this] { return pending_size_ > 0 || stopping_; };
      if (idle_rounds < IDLE_ROUNDS) {
        if (!wake_.wait_for(lock, GATHER_TIME, ready)) ++idle_rounds;
      } else {
        writer_asleep_ = true;
        wake_.wait(lock, ready);
        writer_asleep_ = false;
      }
      wrote = false;
      continue;
    }
    idle_rounds = 0;
    // Blocks that came while the last write went gather for a round of their own.
    if (wrote && pending_size_ < WAKE_SIZE && !stopping_) {
      wake_.wait_for(lock, GATHER_TIME, [this] { return pending_size_ >= WAKE_SIZE || stopping_; });
    }
    std::swap(taken, pending_);
    std::swap(taken_capacity, pending_capacity_);
    const std::size_t size = pending_size_;
    pending_size_ = 0;
    const bool failed = error_ != 0;
    drained_.notify_all();
    lock.unlock();
    const int code = failed ? 0 : write_now(taken, size);
    wrote = true;
    lock.lock();
    if (code != 0) error_ = code;
  }
  std::free(taken);
}
