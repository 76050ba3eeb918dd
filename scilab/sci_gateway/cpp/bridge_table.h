// What the bridge knows of each host-visible function comes from the host's
// function table: argument and result counts, and which arguments are
// hypermatrices of which rank. Scilab drops trailing singleton dimensions
// (a 4 x 99 x 1 array arrives as 4 x 99), so the rank is needed to pass such
// an argument with the dimensions the routine reads.
#pragma once

#include <span>
#include <vector>

#include "function_table.h"

namespace pk::scilab {

/// Dimensions to hand to the host for argument `index` (0-based) of `f`,
/// given the dimensions Scilab reports: a hypermatrix argument is padded with
/// trailing ones up to its rank; everything else passes as it is.
void PassedDims(const scihost::FunctionEntry& f, int index, std::span<const int> given,
                std::vector<int>* passed);

}  // namespace pk::scilab
