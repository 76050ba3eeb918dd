#include "bridge_table.h"

namespace pkbridge {
namespace {

constexpr FunctionShape kTopo{
    "topo", 19, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3}};
constexpr FunctionShape kQorg{"qorg", 11, 3, {0, 0, 0, 0, 7, 4, 4, 3, 4, 4, 3}};
constexpr FunctionShape kSizorgLinux{
    "sizorg", 20, 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 3, 3, 3, 3, 3, 3, 4, 4}};
constexpr FunctionShape kSizorgWindows{
    "sizorg", 22, 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 3, 3, 3, 3, 3, 3, 4, 4, 0, 0}};
constexpr FunctionShape kPsoFit{"PSO_fit", 12, 6, {}};

constexpr std::array kLinux{kTopo, kSizorgLinux, kQorg};
constexpr std::array kWindows{kTopo, kQorg, kSizorgWindows, kPsoFit};

}  // namespace

std::span<const FunctionShape> Functions(scihost::Build build) {
  if (build == scihost::Build::Windows) return kWindows;
  return kLinux;
}

void PassedDims(const FunctionShape& f, int index, std::span<const int> given,
                std::vector<int>* passed) {
  passed->assign(given.begin(), given.end());
  if (index < 0 || index >= static_cast<int>(f.ranks.size())) return;
  const std::size_t rank = f.ranks[static_cast<std::size_t>(index)];
  if (rank > 0 && passed->size() < rank) passed->resize(rank, 1);
}

}  // namespace pkbridge
