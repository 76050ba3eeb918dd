// Loading the host stand-in and a plug-in build into a process that has its
// own host. Scilab 6 defines some of the legacy host's names itself
// (sci_gateway, Scierror), and the process's own definitions come first in
// symbol lookup, so a plug-in loaded there would call Scilab's sci_gateway.
// After loading, the plug-in's references to the host names are therefore
// bound to the stand-in's definitions explicitly.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pkbridge {

/// A name and the address its references should reach.
struct Binding {
  std::string_view name;
  void* address = nullptr;
};

/// The legacy host interface the plug-in resolves at load time.
std::span<const std::string_view> HostNames();

/// Makes the shared library that holds `addressInside` global, so that a
/// library loaded later resolves the names it lacks from it. Returns its
/// dlopen handle (or null, with a message).
void* PromoteToGlobal(const void* addressInside, std::string* error);

/// Points every reference that the loaded library `handle` makes to one of
/// `bindings`' names at that binding's address. Names it does not refer to
/// are skipped. False with a message when the library's relocations cannot
/// be read or a reference cannot be written.
bool BindReferences(void* handle, std::span<const Binding> bindings, std::string* error);

/// Where the library `handle` currently sends its references to `name`:
/// null when it makes none. For tests.
void* ReferenceTarget(void* handle, std::string_view name);

}  // namespace pkbridge
