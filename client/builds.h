// Finding and loading the plug-in's builds, once per process, for every
// model program and front end.
//
// A build is looked for beside the module that holds this code (the program,
// the Python extension or the Scilab gateway that links the client), then in
// the build tree it was built in. The first load also makes the host
// stand-in's names global, so that the build resolves the host's operations
// and common blocks from it even when the host came in with local scope (as
// Python and Scilab load a library), and sets the host's stack to the one
// default every front end runs with.
#pragma once

#include <cstddef>
#include <string>

#include "sci_host.h"

namespace pk::builds {

/// The host stack every front end runs with unless told otherwise: the
/// largest the host was built with.
std::size_t DefaultStackBytes();

/// The build's library file name (libphytokern.so, libphytokern_win.so, or
/// phytokern.dll in the Windows cross build).
std::string FileName(scihost::Build build);

/// Where the build is found: beside the calling module, else in the build tree.
std::string Path(scihost::Build build);

/// The build, loaded on first use and kept until the process ends. Null with
/// a message when it cannot be loaded. Not thread-safe: callers that run the
/// host from several threads hold their host lock around it.
scihost::Plugin* Load(scihost::Build build, std::string* error);

/// "linux" or "windows".
const char* Name(scihost::Build build);
/// The build of a name; false for any other name.
bool FromName(std::string_view name, scihost::Build* build);

}  // namespace pk::builds
