/*
 * Pads an argument's dimensions with ones up to its rank in the table, never shortening them.
 */
#include "bridge_table.h"

namespace pk::scilab {

void PassedDims(const scihost::FunctionEntry& f, int index, std::span<const int> given,
                std::vector<int>* passed) {
  passed->assign(given.begin(), given.end());
  // An index outside the table passes unpadded.
  if (index < 0 || index >= static_cast<int>(f.ranks.size())) return;
  const std::size_t rank = f.ranks[static_cast<std::size_t>(index)];
  if (rank > 0 && passed->size() < rank) passed->resize(rank, 1);
}

}  // namespace pk::scilab
