// The plug-in's two builds for tests that call them through the host stand-in:
// each loaded once per process, and named in test output.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "sci_host.h"

namespace scihost {
// Names the build in test output.
inline void PrintTo(Build build, std::ostream* os) {
  *os << (build == Build::Windows ? "Windows" : "Linux");
}
}  // namespace scihost

namespace pk_test {

/// What outputs hold before a call, so that every element the call writes can
/// be told from one it leaves alone.
inline constexpr double kUntouched = -1.0;

/// The build, loaded on first use and kept for the rest of the process; a
/// build that does not load fails the test.
inline scihost::Plugin& Open(scihost::Build build) {
  static std::unique_ptr<scihost::Plugin> plugins[2];
  auto& p = plugins[build == scihost::Build::Windows];
  if (!p) {
    std::string error;
    p = scihost::Plugin::Open(build == scihost::Build::Windows ? PK_PLUGIN_WINDOWS
                                                               : PK_PLUGIN_LINUX,
                              build, &error);
    if (!p) ADD_FAILURE() << error;
  }
  return *p;
}

}  // namespace pk_test
