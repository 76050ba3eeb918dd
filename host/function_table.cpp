/*
 * Holds one constant row per function and build and answers lookups over them: FunctionTable picks
 * the build's array, and FindFunction and the name lists walk the span it returns. The texts and
 * arrays a row refers to have static storage, so returned rows and spans stay valid for the whole
 * run. Row order is significant and differs between the builds: sizorg is function 2 on Linux and
 * 3 on Windows, qorg the reverse.
 */
#include "function_table.h"

#include <array>
#include <string>
#include <vector>

namespace scihost {
namespace {

// topo: N, P, ... plain; the organ tables Q, R and L (17 to 19) hypermatrices of rank 3.
constexpr std::array<std::uint8_t, 19> kTopoRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 3, 3, 3};
// Entry k - 1 describes argument k: argument 5 has rank 7, and the results 9, 10 and 11 have ranks
// 4, 4 and 3.
constexpr std::array<std::uint8_t, 11> kQorgRanks{0, 0, 0, 0, 7, 4, 4, 3, 4, 4, 3};
constexpr std::array<std::uint8_t, 20> kSizorgLinuxRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         4, 4, 3, 3, 3, 3, 3, 3, 4, 4};
// The Windows build's two more arguments are plain.
constexpr std::array<std::uint8_t, 22> kSizorgWindowsRanks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                                                           4, 3, 3, 3, 3, 3, 3, 4, 4, 0, 0};
// Empty braces fill the array with zeros, so all twelve arguments are plain matrices.
constexpr std::array<std::uint8_t, 12> kPsoRanks{};

// The positions each routine names as its results: topo's are built, the
// others are arguments updated in place (PSO_fit's in the order 3, 2, 4, 7, 8, 1).
constexpr std::array<std::uint8_t, 4> kTopoResults{0, 0, 0, 0};
constexpr std::array<std::uint8_t, 3> kQorgResults{9, 10, 11};
// One list serves both builds, because the extra Windows arguments come last and leave 13 to 20 in
// place.
constexpr std::array<std::uint8_t, 8> kSizorgResults{13, 14, 15, 16, 17, 18, 19, 20};
constexpr std::array<std::uint8_t, 6> kPsoResults{3, 2, 4, 7, 8, 1};

constexpr FunctionEntry kTopo{"topo", "inttopo", 19, 4, kTopoRanks, kTopoResults};
constexpr FunctionEntry kQorg{"qorg", "intqorg", 11, 3, kQorgRanks, kQorgResults};
constexpr FunctionEntry kSizorgLinux{"sizorg", "intsizorg", 20, 8, kSizorgLinuxRanks,
                                    kSizorgResults};
constexpr FunctionEntry kSizorgWindows{"sizorg", "intsizorg", 22, 8, kSizorgWindowsRanks,
                                      kSizorgResults};
constexpr FunctionEntry kPsoFit{"PSO_fit", "intoptim_maize", 12, 6, kPsoRanks, kPsoResults};

constexpr std::array kLinux{kTopo, kSizorgLinux, kQorg};
constexpr std::array kWindows{kTopo, kQorg, kSizorgWindows, kPsoFit};

std::vector<std::string> NamesOf(Build build) {
  std::vector<std::string> names;
  for (const FunctionEntry& f : FunctionTable(build)) names.emplace_back(f.name);
  return names;
}

}  // namespace

std::span<const FunctionEntry> FunctionTable(Build build) {
  if (build == Build::Windows) return kWindows;
  return kLinux;
}

const FunctionEntry* FindFunction(Build build, std::string_view name) {
  // f refers to the static row itself, not to the temporary span, so its address outlives the
  // loop.
  for (const FunctionEntry& f : FunctionTable(build))
    if (f.name == name) return &f;
  return nullptr;
}

const std::vector<std::string>& FunctionNames(Build build) {
  static const std::vector<std::string> linux_names = NamesOf(Build::Linux);
  static const std::vector<std::string> windows_names = NamesOf(Build::Windows);
  return build == Build::Windows ? windows_names : linux_names;
}

}  // namespace scihost
