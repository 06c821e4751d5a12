// GoogleTest's checks, as many of them as the link conformance cases use, on top of the
// Windows test harness (check.h), which has no GoogleTest: the cases compile unchanged
// for both. A failure reports file, line, the values, the streamed message and the
// SCOPED_TRACE texts in force.
#pragma once

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check.h"

namespace gtestcheck {

template <typename T>
std::string describe(const T& value) {
  if constexpr (requires(std::ostream& out) { out << value; }) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return "(not printable)";
  }
}

inline std::vector<std::string>& traces() {
  static std::vector<std::string> all;
  return all;
}

class Trace {
 public:
  template <typename T>
  explicit Trace(const T& what) {
    traces().push_back(describe(what));
  }
  ~Trace() { traces().pop_back(); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
};

// What follows a check's `<<`.
class Message {
 public:
  template <typename T>
  Message& operator<<(const T& value) {
    text_ << describe(value);
    return *this;
  }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

// `Failure(...) = Message() << ...` reports once the whole message is streamed.
class Failure {
 public:
  Failure(const char* file, int line, std::string what) : file_(file), line_(line), what_(std::move(what)) {}
  void operator=(const Message& message) const {
    std::string text = what_;
    if (!message.str().empty()) text += ": " + message.str();
    for (const std::string& trace : traces()) text += "\n    with " + trace;
    wincheck::fail(file_, line_, text);
  }

 private:
  const char* file_;
  int line_;
  std::string what_;
};

// The harness counts a skipped case as passed; the reason shows in its output.
struct Skip {
  void operator=(const Message& message) const { std::printf("  skipped: %s\n", message.str().c_str()); }
};

struct Outcome {
  bool ok;
  std::string text;  // what failed, when it did
  explicit operator bool() const { return ok; }
};

inline Outcome holds(bool ok, const char* text) { return {ok, ok ? std::string() : text}; }

template <typename A, typename B, typename Compare>
Outcome compare(const A& a, const B& b, Compare ok, const char* text) {
  if (ok(a, b)) return {true, {}};
  return {false, std::string(text) + ": got " + describe(a) + " and " + describe(b)};
}

}  // namespace gtestcheck

// The switch keeps a dangling else out of the caller's own if.
#define GTESTCHECK_(outcome, on_failure)                                       \
  switch (0)                                                                   \
  case 0:                                                                      \
  default:                                                                     \
    if (const ::gtestcheck::Outcome gtestcheck_outcome = (outcome)) {          \
    } else                                                                     \
      on_failure ::gtestcheck::Failure(__FILE__, __LINE__, gtestcheck_outcome.text) = ::gtestcheck::Message()

#define GTESTCHECK_CMP_(a, op, b, on_failure)                                                         \
  GTESTCHECK_(::gtestcheck::compare((a), (b), [](const auto& x, const auto& y) { return x op y; }, \
                                    #a " " #op " " #b),                                             \
              on_failure)

#define EXPECT_TRUE(c) GTESTCHECK_(::gtestcheck::holds(static_cast<bool>(c), "EXPECT_TRUE(" #c ")"), )
#define EXPECT_FALSE(c) GTESTCHECK_(::gtestcheck::holds(!(c), "EXPECT_FALSE(" #c ")"), )
#define EXPECT_EQ(a, b) GTESTCHECK_CMP_(a, ==, b, )
#define EXPECT_NE(a, b) GTESTCHECK_CMP_(a, !=, b, )
#define EXPECT_GE(a, b) GTESTCHECK_CMP_(a, >=, b, )
#define EXPECT_LT(a, b) GTESTCHECK_CMP_(a, <, b, )
#define EXPECT_STREQ(a, b) \
  GTESTCHECK_(::gtestcheck::holds(std::strcmp((a), (b)) == 0, "EXPECT_STREQ(" #a ", " #b ")"), )
#define ASSERT_TRUE(c) GTESTCHECK_(::gtestcheck::holds(static_cast<bool>(c), "ASSERT_TRUE(" #c ")"), return)
#define ASSERT_EQ(a, b) GTESTCHECK_CMP_(a, ==, b, return)
#define ASSERT_NE(a, b) GTESTCHECK_CMP_(a, !=, b, return)
#define SCOPED_TRACE(what) ::gtestcheck::Trace GTESTCHECK_CAT_(gtestcheck_trace_, __LINE__)(what)
#define GTESTCHECK_CAT_(a, b) GTESTCHECK_CAT2_(a, b)
#define GTESTCHECK_CAT2_(a, b) a##b
#define GTEST_SKIP() return ::gtestcheck::Skip() = ::gtestcheck::Message()
