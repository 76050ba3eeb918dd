// What the bridge knows of each host-visible function: how many arguments
// and results the build's routine takes, and which arguments are
// hypermatrices of which rank. Scilab drops trailing singleton dimensions
// (a 4 x 99 x 1 array arrives as 4 x 99), so the rank is needed to pass such
// an argument with the dimensions the routine reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sci_host.h"

namespace pkbridge {

/// One host-visible function of one build.
struct FunctionShape {
  std::string_view name;  ///< NUL-terminated: refers to a literal
  int arguments = 0;
  int results = 0;
  /// Hypermatrix rank of argument k + 1; 0 for a plain real matrix.
  std::array<std::uint8_t, 22> ranks{};
};

/// The build's functions in its gateway table order.
std::span<const FunctionShape> Functions(scihost::Build build);

/// Dimensions to hand to the host for argument `index` (0-based) of `f`,
/// given the dimensions Scilab reports: a hypermatrix argument is padded with
/// trailing ones up to its rank; everything else passes as it is.
void PassedDims(const FunctionShape& f, int index, std::span<const int> given,
                std::vector<int>* passed);

}  // namespace pkbridge
