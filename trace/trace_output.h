// Where the capture's bytes go: a file, written either at once (each block in one
// unbuffered write) or by a writer thread of its own, so that the traced operations only
// copy their blocks into memory. Either way only whole blocks reach the file, and the
// writer thread writes what it is handed within a millisecond, so a process killed at any
// moment leaves a file that ends after a whole block. The file may be a FIFO to a live
// reader: one that takes nothing for two seconds fails the writing, so that a stalled
// reader holds neither the traced operations nor the process's exit for longer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "trace/trace_file.h"

class TraceOutput {
 public:
  TraceOutput() = default;
  ~TraceOutput() { close(); }
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  // Creates (or empties) `path` through `calls`, which must outlive the output. With
  // `writer_thread` the blocks go through a thread of its own, which empties an existing
  // file before it writes; without it, or when no thread can be started, they are
  // written at once.
  bool open(const char* path, const TraceFileCalls& calls, bool writer_thread);
  // Hands over one or more whole blocks: written at once, or with the writer thread
  // written soon (this waits only when the thread has fallen far behind). False once
  // writing has failed.
  bool append(const std::uint8_t* data, std::size_t size);
  // Room for one block of `size` bytes, to be filled in place and handed over with
  // commit (nothing else may be called in between); nullptr, with nothing to commit,
  // once writing has failed or memory ran out.
  std::uint8_t* claim(std::size_t size);
  bool commit(std::size_t size);
  // Writes what is still pending, stops the thread and closes the file. False when
  // writing failed at some point.
  bool close();

  bool is_open() const { return fd_ >= 0; }
  // The errno-style code of the first failure.
  int error() const;

 private:
  int write_now(const std::uint8_t* data, std::size_t size);  // 0 or an errno-style code
  bool make_room(std::size_t size);  // in pending_, after what it holds
  bool start_writer(const std::string& emptied);
  void run_writer(const std::string& emptied);

  const TraceFileCalls* calls_ = nullptr;
  int fd_ = -1;
  bool background_ = false;
  int error_ = 0;

  // The writer thread's share, guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // data is waiting, or the writer is to stop
  std::condition_variable drained_;  // the writer has taken the pending data
  std::uint8_t* pending_ = nullptr;
  std::size_t pending_size_ = 0;
  std::size_t pending_capacity_ = 0;
  bool writer_asleep_ = false;  // waiting without a time limit: must be woken
  bool stopping_ = false;
  std::thread writer_;
};
