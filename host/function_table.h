// The function table of each plug-in build, written once: names in table
// order (function number = row + 1), interface routines, argument and result
// counts, and which arguments are hypermatrices of which rank. The host's
// name registration, the request runner, the Scilab bridge and the Scilab
// scripts (through scihost-table) all read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sci_host.h"

namespace scihost {

/// One row of a build's gateway table, as the plug-in defines it.
struct FunctionEntry {
  std::string_view name;     ///< host-visible name; refers to a NUL-terminated literal
  std::string_view routine;  ///< the plug-in's interface routine
  int arguments = 0;         ///< the only argument count the routine accepts
  int results = 0;           ///< the only result count it accepts
  /// Hypermatrix rank of each argument, 0 for a plain real matrix; as many
  /// entries as arguments.
  std::span<const std::uint8_t> ranks;
  /// For each result, the argument (1-based) it is, updated in place, or 0
  /// for an array the routine builds; as many entries as results.
  std::span<const std::uint8_t> resultArguments;
};

/// The build's rows in table order.
SCIHOST_API std::span<const FunctionEntry> FunctionTable(Build build);

/// The row of a name in the build, or null.
SCIHOST_API const FunctionEntry* FindFunction(Build build, std::string_view name);

}  // namespace scihost
