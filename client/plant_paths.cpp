// Access to one value, or every value of a parameter, by its path:
// "amounts.lambda", "topo.Q[1][3][2]", "sizes.c2[0]".
#include "plant.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "json_text.h"
#include "plant_detail.h"

namespace pk::plant {

namespace {

using detail::DimsText;

// "amounts.strength[0][1]" as the parameter and its index.
bool Resolve(const Plant& plant, std::string_view path, Param* param, std::vector<int>* index,
             std::string* error) {
  // Without a bracket this is npos, so substr takes the whole path as the name and the index loop
  // below is skipped.
  const std::size_t bracket = path.find('[');
  const std::string_view name = path.substr(0, bracket);
  const auto p = FindParam(name);
  if (!p) {
    *error = json_text::Quote(path) + ": no such parameter";
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
      *error += " (a path starts with topo., amounts. or sizes.)";
    return false;
  }
  *param = *p;
  index->clear();
  // Each pass takes one bracket pair: "topo.Q[1][3][2]" leaves index as {1, 3, 2}.
  for (std::size_t at = bracket; at != std::string_view::npos && at < path.size();) {
    if (path[at] != '[') break;
    const std::size_t close = path.find(']', at);
    if (close == std::string_view::npos) break;
    const std::string_view digits = path.substr(at + 1, close - at - 1);
    // Digits only, so no index is negative, and at most nine of them, so std::stoi cannot overflow
    // a 32-bit int.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      *error = json_text::Quote(path) + ": indices in brackets expected";
      return false;
    }
    index->push_back(std::stoi(std::string(digits)));
    at = close + 1;
    if (at == path.size()) {
      at = std::string_view::npos;
      break;
    }
    if (path[at] != '[') {
      *error = json_text::Quote(path) + ": indices in brackets expected";
      return false;
    }
  }
  // A first bracket that is never closed, as in "sizes.c2[0", leaves the loop with no index; it
  // must not pass for the whole parameter.
  if (bracket != std::string_view::npos && index->empty()) {
    *error = json_text::Quote(path) + ": indices in brackets expected";
    return false;
  }
  const Array& a = plant[*p];
  if (!index->empty()) {
    // (An array whose values do not fill its dimensions has no element to name.)
    bool inside = index->size() == a.dims.size() && a.data.size() == a.Count();
    // The rank was compared first, so dims[k] exists for every k tested here.
    for (std::size_t k = 0; inside && k < index->size(); ++k) inside = (*index)[k] < a.dims[k];
    if (!inside) {
      *error = json_text::Quote(path) + ": index outside " + DimsText(a.dims);
      return false;
    }
  }
  return true;
}

// Row-major offset, last index fastest: {1, 3, 2} in dimensions {2, 4, 3} gives (1 * 4 + 3) * 3 +
// 2 = 23. It checks no bounds and relies on Resolve for them. An empty index gives 0, which Get
// uses for a single value.
std::size_t Flat(const Array& a, const std::vector<int>& index) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < index.size(); ++k)
    at = at * static_cast<std::size_t>(a.dims[k]) + static_cast<std::size_t>(index[k]);
  return at;
}

}  // namespace

bool Get(const Plant& plant, std::string_view path, double* value, std::string* error) {
  Param p;
  std::vector<int> index;
  if (!Resolve(plant, path, &p, &index, error)) return false;
  const Array& a = plant[p];
  // A path without an index reads only a parameter holding exactly one value; an empty one is
  // refused too, so the access below has an element.
  if (index.empty() && a.data.size() != 1) {
    *error = json_text::Quote(path) + ": " + DimsText(a.dims) + " values; give an index";
    return false;
  }
  *value = a.data[Flat(a, index)];
  return true;
}

// Every refusal comes before the first write, so on false the plant is unchanged.
bool Set(Plant* plant, std::string_view path, double value, std::string* error) {
  Param p;
  std::vector<int> index;
  if (!Resolve(*plant, path, &p, &index, error)) return false;
  // Refused now rather than at the next validation, which would not name
  // the path that put it there.
  if (!std::isfinite(value)) {
    *error = detail::NotFinite(detail::ElementPath(p, index), value);
    return false;
  }
  Array& a = (*plant)[p];
  if (!index.empty()) {
    a.data[Flat(a, index)] = value;
    return true;
  }
  // A whole parameter keeps its shape: every element takes the value.
  const std::size_t rank = FieldOf(p).shape.size();
  if (rank == 0) {
    a = Array::Number(value);
    return true;
  }
  // Filling needs a shape to keep: a list parameter without values, or with the wrong number of
  // dimensions, gives no way to tell how many elements to write.
  if (a.dims.size() != rank || a.data.empty()) {
    *error = json_text::Quote(path) + ": holds " + (a.data.empty() ? std::string("nothing") : DimsText(a.dims)) +
             ", not the " + std::to_string(rank) + "-dimensional values of the parameter";
    return false;
  }
  std::fill(a.data.begin(), a.data.end(), value);
  return true;
}

}  // namespace pk::plant
