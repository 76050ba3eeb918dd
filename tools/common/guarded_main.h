// The main of a viewer tool: nothing a tool does should throw, and should
// anything, the tool ends with a one-line message and status 1, not an abort.
#pragma once

#include <cstdio>
#include <exception>
#include <new>

namespace ramulo {

/// Returns run(argc, argv), or 1 after "<tool>: <reason>" on standard error
/// when it throws.
inline int GuardedMain(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", tool);
  }
  return 1;
}

}  // namespace ramulo
