/*
 * Steps a YYYY-MM-DD text to the next day by calendar arithmetic alone, with no time zone
 * involved.
 */
#include "results/store/line_day.h"

#include <cstdio>
#include <cstdlib>

std::string day_after(const std::string& day) {
  long long y = std::atoll(day.substr(0, 4).c_str());
  int m = std::atoi(day.substr(5, 2).c_str());
  int d = std::atoi(day.substr(8, 2).c_str());
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // A month outside 1 to 12 borrows January's 31, which keeps the index inside the table.
  int in_month = m == 2 && leap ? 29 : DAYS[(m >= 1 && m <= 12 ? m : 1) - 1];
  // For 2024-02-29, 30 exceeds 29, giving 2024-03-01.
  if (++d > in_month) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", y, m, d);
  return text;
}
