// The playback interval as typed into the dialog, and as a timer takes it.
#pragma once

#include <string_view>

namespace ramulo {

/// The decimal conversion of atoi: leading white space, an optional sign,
/// then digits up to the first other character; 0 when there are no digits.
/// Values beyond the int range saturate at INT_MIN or INT_MAX.
int ParseTimeSpan(std::string_view text);

/// Shortest and longest period of a window timer [ms].
inline constexpr int kTimerMinimumMs = 10;
inline constexpr int kTimerMaximumMs = 0x7FFFFFFF;

/// The period a window timer runs at for a requested periodMs, which it
/// takes as an unsigned count: below the minimum it runs at the minimum, and
/// a negative request is a count beyond the maximum.
int TimerPeriod(int periodMs);

}  // namespace ramulo
