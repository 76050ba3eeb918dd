// The integer arithmetic topo's kernel does on its reals, for the parts of
// the client that follow its counts (validation, the explicit plant).
#pragma once

#include <cmath>

namespace pk::plant::detail {

/// Toward zero, saturating at the int range (NaN gives its minimum), as the
/// processor's own conversion does; widened so that sums cannot overflow.
inline long long Trunc(double x) {
  if (x >= 2147483647.0) return 2147483647;
  if (!(x > -2147483648.0)) return -2147483648LL;
  return static_cast<int>(x);
}
/// Halves away from zero.
inline long long Nearest(double x) { return x >= 0 ? Trunc(x + 0.5) : Trunc(x - 0.5); }
inline long long Floor(double x) { return Trunc(std::floor(x)); }
inline double Real(long long v) { return static_cast<double>(v); }

}  // namespace pk::plant::detail
