// A small test harness for the Windows programs run under Wine: named cases, checks that
// report file and line, and a closing "N passed, N failed" line.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace wincheck {

struct Case {
  const char* name;
  void (*run)();
};

inline std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

inline int& failures_in_case() {
  static int count = 0;
  return count;
}

struct Register {
  Register(const char* name, void (*run)()) { cases().push_back({name, run}); }
};

inline void fail(const char* file, int line, const std::string& what) {
  std::printf("  %s:%d: %s\n", file, line, what.c_str());
  ++failures_in_case();
}

// Runs every case, or those whose name contains argv[1]; the exit status is the number
// of failed cases (at most 100).
inline int run_all(int argc, char** argv) {
  int passed = 0;
  int failed = 0;
  for (const Case& c : cases()) {
    if (argc > 1 && std::strstr(c.name, argv[1]) == nullptr) continue;
    failures_in_case() = 0;
    std::printf("[ RUN  ] %s\n", c.name);
    std::fflush(stdout);
    c.run();
    bool ok = failures_in_case() == 0;
    std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
    std::fflush(stdout);
    (ok ? passed : failed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed > 100 ? 100 : failed;
}

}  // namespace wincheck

#define WIN_TEST(name)                                              \
  static void name();                                               \
  static const wincheck::Register name##_registered(#name, &name); \
  static void name()

#define CHECK(condition) \
  ((condition) ? true : (wincheck::fail(__FILE__, __LINE__, "CHECK(" #condition ") failed"), false))

#define CHECK_EQ(actual, expected)                                                                  \
  ((actual) == (expected) ? true                                                                    \
                          : (wincheck::fail(__FILE__, __LINE__,                                     \
                                            "CHECK_EQ(" #actual ", " #expected "): got " +          \
                                                wincheck::show(actual) + ", want " + wincheck::show(expected)), \
                             false))

namespace wincheck {
inline std::string show(const std::string& value) { return "\"" + value + "\""; }
inline std::string show(const char* value) { return show(std::string(value)); }
template <typename T>
std::string show(const T& value) {
  return std::to_string(value);
}
}  // namespace wincheck
