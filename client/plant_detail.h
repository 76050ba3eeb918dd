// What the parts of the plant module (plant*.cpp) share and no one else
// needs: how its messages and files write dimensions, numbers and elements.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "plant.h"

namespace pk::plant::detail {

/// "a number" for no dimensions, else the extents: "4 x 6".
std::string DimsText(const std::vector<int>& dims);
/// The shortest text that reads back as the same double; whole numbers
/// without a fraction, -0.0 with its sign, "null" for what is not finite.
std::string NumberText(double v);
/// A value in a message: the shorter of %.17g and NumberText ("nan", "inf").
std::string ValueText(double v);
/// A parameter's path with an element's index: "topo.Q[1][3][2]".
std::string ElementPath(Param p, std::span<const int> index);
/// The index of data element k of an array (row-major).
std::vector<int> IndexOf(const Array& a, std::size_t k);
/// "<path> = <value>: a finite number expected", the message for a value
/// that is NaN or infinite.
std::string NotFinite(const std::string& path, double v);

}  // namespace pk::plant::detail
