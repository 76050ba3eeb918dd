// Rebinding a loaded library's imports: the references it makes to a name
// (its relocated GOT slots on Linux, its import address table on Windows)
// are pointed at another address. The host uses it to fix the clock a build
// reads; a process whose own definitions of host names come first in symbol
// lookup uses it to send a build's references to the stand-in.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sci_host.h"

namespace scihost {

/// A name and the address a library's references to it should reach.
struct ImportBinding {
  std::string_view name;
  void* address = nullptr;
};

/// Points every reference that the loaded library `library` (a dlopen handle,
/// or an HMODULE on Windows) makes to one of `bindings`' names at that
/// binding's address; names it does not refer to are skipped. When `previous`
/// is given, the first address each rewritten name reached before is appended
/// to it (its names refer to `bindings`' strings), so that binding `previous`
/// undoes the call. False with a message when the library's tables cannot be
/// read or a reference cannot be written.
SCIHOST_API bool BindImports(void* library, std::span<const ImportBinding> bindings,
                             std::string* error,
                             std::vector<ImportBinding>* previous = nullptr);

/// Where `library` currently sends its references to `name`: null when it
/// makes none.
SCIHOST_API void* ImportTarget(void* library, std::string_view name);

}  // namespace scihost
