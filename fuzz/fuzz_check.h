// The one way a fuzz target reports a broken invariant.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

/// Aborts with a message when cond is false, so that libFuzzer keeps the input.
inline void Check(bool cond, const char* what) {
  if (cond) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

}  // namespace fuzz
