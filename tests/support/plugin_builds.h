// The one way tests load the plug-in's builds: through the host stand-in,
// each build once per process (named in test output), with the build's own
// exported names reachable from the same loaded library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sci_host.h"

namespace scihost {
// Names the build in test output.
inline void PrintTo(Build build, std::ostream* os) {
  *os << (build == Build::Windows ? "Windows" : "Linux");
}
}  // namespace scihost

namespace test_support {

/// What outputs hold before a call, so that every element the call writes can
/// be told from one it leaves alone.
inline constexpr double kUntouched = -1.0;

/// Which library a test loads: one of the two builds, or the Linux build's
/// copy without the topology kernel's AVX2 path.
enum class Library { Linux, Windows, Portable };

inline const char* PathOf(Library library) {
  switch (library) {
    case Library::Windows:
      return PK_PLUGIN_WINDOWS;
    case Library::Portable:
      return PK_PLUGIN_PORTABLE;
    case Library::Linux:
      break;
  }
  return PK_PLUGIN_LINUX;
}

inline Library LibraryOf(scihost::Build build) {
  return build == scihost::Build::Windows ? Library::Windows : Library::Linux;
}

/// The library, loaded through the host on first use and kept for the rest
/// of the process. A library that does not load throws, which fails the test.
inline scihost::Plugin& Open(Library library) {
  static std::unique_ptr<scihost::Plugin> plugins[3];
  auto& p = plugins[static_cast<int>(library)];
  if (!p) {
    std::string error;
    p = scihost::Plugin::Open(PathOf(library),
                              library == Library::Windows ? scihost::Build::Windows
                                                          : scihost::Build::Linux,
                              &error);
    if (!p) throw std::runtime_error(std::string(PathOf(library)) + ": " + error);
  }
  return *p;
}

inline scihost::Plugin& Open(scihost::Build build) { return Open(LibraryOf(build)); }

/// An exported name of the loaded library (loading it first), or null when
/// the library does not export it.
inline void* Symbol(Library library, const char* name) {
  Open(library);
  void* handle = dlopen(PathOf(library), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) throw std::runtime_error(std::string("not loaded: ") + PathOf(library));
  void* symbol = dlsym(handle, name);
  dlclose(handle);  // the host keeps its own reference
  return symbol;
}

inline void* Symbol(scihost::Build build, const char* name) {
  return Symbol(LibraryOf(build), name);
}

/// An exported function of the loaded library; throws when it is missing.
template <class Fn>
Fn Function(Library library, const char* name) {
  void* symbol = Symbol(library, name);
  if (!symbol) throw std::runtime_error(std::string("no ") + name + " in " + PathOf(library));
  Fn fn;
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

template <class Fn>
Fn Function(scihost::Build build, const char* name) {
  return Function<Fn>(LibraryOf(build), name);
}

}  // namespace test_support
