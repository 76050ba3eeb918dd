/*
 * Defines the process's time(): each call is counted first, then answered with the stored seconds
 * while the clock is fixed, and otherwise with the whole seconds of clock_gettime, so both cases
 * show in ClockCalls.
 */
#include "clock_seam.h"

#include <atomic>
#include <ctime>

namespace {
bool g_fixed = false;
long long g_seconds = 0;
std::atomic<long long> g_calls{0};
}  // namespace

namespace scihost {

void SetFixedClock(long long seconds) {
  g_seconds = seconds;
  g_fixed = true;
}

void ClearFixedClock() { g_fixed = false; }

long long ClockCalls() { return g_calls.load(); }

}  // namespace scihost

extern "C" __attribute__((visibility("default"))) time_t time(time_t* out) noexcept {
  g_calls.fetch_add(1);
  time_t now;
  if (g_fixed) {
    now = static_cast<time_t>(g_seconds);
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out) *out = now;
  return now;
}
