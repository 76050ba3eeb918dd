#include "function_table.h"

#include <array>
#include <string>
#include <vector>

namespace scihost {
namespace {

// topo: N, P, ... plain; the organ tables Q, R and L (17 to 19) hypermatrices of rank 3.
constexpr std::array<std::uint8_t, 19> kTopoRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 3, 3, 3};
constexpr std::array<std::uint8_t, 11> kQorgRanks{0, 0, 0, 0, 7, 4, 4, 3, 4, 4, 3};
constexpr std::array<std::uint8_t, 20> kSizorgLinuxRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         4, 4, 3, 3, 3, 3, 3, 3, 4, 4};
// The Windows build's two more arguments are plain.
constexpr std::array<std::uint8_t, 22> kSizorgWindowsRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                                                           4, 3, 3, 3, 3, 3, 3, 4, 4, 0, 0};
constexpr std::array<std::uint8_t, 12> kPsoRanks{};

constexpr FunctionSpec kTopo{"topo", "inttopo", 19, 4, kTopoRanks};
constexpr FunctionSpec kQorg{"qorg", "intqorg", 11, 3, kQorgRanks};
constexpr FunctionSpec kSizorgLinux{"sizorg", "intsizorg", 20, 8, kSizorgLinuxRanks};
constexpr FunctionSpec kSizorgWindows{"sizorg", "intsizorg", 22, 8, kSizorgWindowsRanks};
constexpr FunctionSpec kPsoFit{"PSO_fit", "intoptim_maize", 12, 6, kPsoRanks};

constexpr std::array kLinux{kTopo, kSizorgLinux, kQorg};
constexpr std::array kWindows{kTopo, kQorg, kSizorgWindows, kPsoFit};

std::vector<std::string> NamesOf(Build build) {
  std::vector<std::string> names;
  for (const FunctionSpec& f : FunctionTable(build)) names.emplace_back(f.name);
  return names;
}

}  // namespace

std::span<const FunctionSpec> FunctionTable(Build build) {
  if (build == Build::Windows) return kWindows;
  return kLinux;
}

const FunctionSpec* FindFunction(Build build, std::string_view name) {
  for (const FunctionSpec& f : FunctionTable(build))
    if (f.name == name) return &f;
  return nullptr;
}

const std::vector<std::string>& FunctionNames(Build build) {
  static const std::vector<std::string> linux_names = NamesOf(Build::Linux);
  static const std::vector<std::string> windows_names = NamesOf(Build::Windows);
  return build == Build::Windows ? windows_names : linux_names;
}

}  // namespace scihost
