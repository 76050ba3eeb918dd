/*
 * Converts typed text to an int and fits a requested period into a timer's range, both clamping
 * instead of failing.
 */
#include "app/time_span.h"

#include <climits>

namespace ramulo {

int ParseTimeSpan(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number, whose range holds INT_MIN.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 - (text[i] - '0');
    // Leaving at once keeps long digit strings from overflowing value.
    if (value < INT_MIN) return negative ? INT_MIN : INT_MAX;
  }
  if (negative) return static_cast<int>(value);
  // 2147483648 reaches here as INT_MIN, whose negation no int holds.
  return value == INT_MIN ? INT_MAX : static_cast<int>(-value);
}

int TimerPeriod(int periodMs) {
  if (periodMs < 0) return kTimerMaximumMs;
  return periodMs < kTimerMinimumMs ? kTimerMinimumMs : periodMs;
}

}  // namespace ramulo
