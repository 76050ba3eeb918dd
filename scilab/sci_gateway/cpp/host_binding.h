// Loading the host stand-in and a plug-in build into a process that has its
// own host. Scilab 6 defines some of the legacy host's names itself
// (sci_gateway, Scierror), and the process's own definitions come first in
// symbol lookup, so a plug-in loaded there would call Scilab's sci_gateway.
// After loading, the plug-in's references to the host names are therefore
// bound to the stand-in's definitions explicitly (scihost::BindImports).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pk::scilab {

/// The legacy host interface the plug-in resolves at load time.
std::span<const std::string_view> HostNames();

/// Makes the shared library that holds `addressInside` global, so that a
/// library loaded later resolves the names it lacks from it. Returns its
/// dlopen handle (or null, with a message).
void* PromoteToGlobal(const void* addressInside, std::string* error);

}  // namespace pk::scilab
