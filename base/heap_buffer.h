// A byte buffer from the C heap that frees itself on every path out of its scope. It
// never throws: a failed allocation leaves it empty, which the caller tests with ok().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class HeapBuffer {
 public:
  HeapBuffer() = default;
  // size 0 still yields a valid (one-byte) block, as some callers hand it on.
  explicit HeapBuffer(std::size_t size) : data_(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))) {}
  ~HeapBuffer() { std::free(data_); }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  HeapBuffer(HeapBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }

  // Takes over a block from std::malloc (or nullptr).
  static HeapBuffer adopt(void* block) {
    HeapBuffer buffer;
    buffer.data_ = static_cast<std::uint8_t*>(block);
    return buffer;
  }

  bool ok() const { return data_ != nullptr; }
  std::uint8_t* get() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
};
