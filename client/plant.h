// A plant's parameters by name: the arguments of topo and the parameters of
// the organ amounts (qorg) and sizes (sizorg), read from and written to the
// parameter file's JSON (plant_text.cpp), checked so that topo never refuses
// a plant that passes (plant_validation.cpp), reached by path
// (plant_paths.cpp) and laid out as the host functions take them
// (plant_layouts.cpp).
//
// A parameter file has three groups, "topo", "amounts" and "sizes", an
// optional "build" ("linux" or "windows") and an optional "geometry"
// (geometry.h). Arrays are nested lists as a
// modeller writes them, by physiological age first: E[j][l], Q[j][y][l],
// R[j][k][e], L[j][y][x], one value per age j = 0..P-1 for the vectors, and
// amounts.weights.strength[k][j]. Every index in this module and in its
// messages counts from 0.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.h"
#include "sci_host.h"

namespace pk::plant {

/// Organ kinds topo counts (0 to 7) and qorg carries (0 to 6).
inline constexpr int kOrganKinds = 8;
inline constexpr int kAmountKinds = 7;
/// Zones of a growth unit, rows of the zone table Q, creation steps of a presence pattern.
inline constexpr int kZones = 6;
inline constexpr int kZoneRows = 4;
inline constexpr int kSteps = 99;
/// Ranges of the counts.
inline constexpr int kMaxCycles = 60;
inline constexpr int kMaxAges = 6;
inline constexpr int kMaxOrders = 100;

/// The parameters, in the order of the parameter file.
enum class Param {
  N, P, S, T, X, G, phi, psi, omega, tau, E, delta0, delta1, rho, Q, R, L,
  lambda, q, strength, expansion,
  r0, r2, r3, r4, e1, c1, e2, c2, theta, phi_theta,
};
inline constexpr int kParamCount = static_cast<int>(Param::phi_theta) + 1;

/// A dimension of a parameter: a fixed extent, or one of the plant's counts.
inline constexpr int kByCycles = -1;  ///< N
inline constexpr int kByAges = -2;    ///< P

/// What the parameter file and every front end know of a parameter.
struct Field {
  Param param;
  const char* group;     ///< "topo", "amounts" or "sizes"
  const char* key;       ///< its name in the group (a path's last word)
  const char* path;      ///< its place in the parameter file, e.g. "amounts.weights.strength"
  std::vector<int> shape;  ///< extents or kByCycles / kByAges; empty for a number
  const char* meaning;
  const char* unit;      ///< "" when it has none
  bool optional = false; ///< a file may leave it out: L (all present), theta (0), phi (1)
};

/// Every parameter, in Param order.
const std::array<Field, kParamCount>& Fields();
const Field& FieldOf(Param p);
/// The parameter a path's name gives ("topo.rho", "amounts.strength",
/// "amounts.weights.strength", "sizes.phi"), or nullopt.
std::optional<Param> FindParam(std::string_view path);

/// One parameter's values: row-major (last index fastest) in the nesting of
/// the parameter file. A number has no dimensions and one value.
struct Array {
  std::vector<int> dims;
  std::vector<double> data;

  static Array Number(double v) { return {{}, {v}}; }
  static Array Of(std::vector<int> dims, double fill = 0);
  std::size_t Count() const;
  /// Element at an index of dims.size() values; throws std::out_of_range outside.
  double At(std::initializer_list<int> index) const;
  double& At(std::initializer_list<int> index);
  bool operator==(const Array&) const = default;
};

/// A plant: the build that runs it and every parameter. A Plant may hold
/// anything; Validate says whether it can be simulated.
struct Plant {
  scihost::Build build = scihost::Build::Linux;
  std::array<Array, kParamCount> values;
  /// How the plant is drawn (the file's optional "geometry" section); the
  /// defaults when it has none.
  std::optional<grow::Geometry> geometry;

  Array& operator[](Param p) { return values[static_cast<std::size_t>(p)]; }
  const Array& operator[](Param p) const { return values[static_cast<std::size_t>(p)]; }
  /// A number parameter (the first value of any other), 0 when empty.
  double Number(Param p) const;
  /// The counts as ints; meaningful once the plant is valid.
  int N() const { return static_cast<int>(Number(Param::N)); }
  int P() const { return static_cast<int>(Number(Param::P)); }
  int S() const { return static_cast<int>(Number(Param::S)); }
  bool operator==(const Plant&) const = default;
};

/// The dimensions a parameter must have for counts N and P.
std::vector<int> ExpectedDims(const Field& field, int N, int P);

/// The realistic plant (20 cycles, 6 physiological ages, 3 orders) shipped
/// with the library.
const Plant& Realistic();

/// The known name a misspelt one most likely meant: one that differs only in
/// case, or by at most two edits (the fewest wins, the first on a tie);
/// nullopt when none is that near.
std::optional<std::string_view> NearestName(std::string_view name,
                                            std::span<const std::string_view> known);

/// Reads a parameter file's text. baseDir resolves a "topo": {"request": PATH}
/// (topo's arguments as a phytokern-call request file). Unknown or repeated
/// members, text after the value and a missing parameter are refused with a
/// message naming the member. The plant read is not yet validated.
bool Parse(std::string_view text, const std::string& baseDir, Plant* plant, std::string* error);
/// Reads and validates a parameter file.
bool Load(const std::string& path, Plant* plant, std::string* error);
/// The parameter file's text: one line per list of numbers; Parse reads back
/// the same plant, bit for bit.
std::string Write(const Plant& plant);
/// Writes the text to path; false with a message.
bool Save(const Plant& plant, const std::string& path, std::string* error);

/// Bytes of the host's stack that a whole simulation of the plant holds at
/// its peak (topo's call with the simulation's arrays in the workspace).
std::size_t SimulationStackBytes(int N, int P, int S);

/// Checks that the plant can be simulated: every parameter has its shape and
/// finite values, the counts are in range, topo's growth and age counts stay
/// inside 1..N and its orders below S (computed as topo does, for the
/// plant's build), and no value makes a result NaN, infinite or negative: a
/// divisor (r0, r2, r3, r4) or allometric coefficient (c1, c2, and the
/// Windows build's factor phi once theta reaches 1) must be above 0, lambda
/// lie in 0..1, and q, the strengths, the zone sizes E and the organ numbers
/// Q must not be negative. Any other finite value is the kernels' to define
/// (a fractional X, presence by truncation, G <= 0 for no reiteration). With
/// stackBytes the simulation must also fit a host stack of that capacity.
/// False with a message that names the parameter, its index and the bound;
/// a plant that passes costs no text.
bool Validate(const Plant& plant, std::string* error, std::size_t stackBytes = 0);
/// Validate for a plant beside one that Validate accepted: when both have
/// the same topology (SameTopology), topo's counts are not computed again,
/// as they are valid's; otherwise the same as Validate.
bool ValidateLike(const Plant& plant, const Plant& valid, std::string* error, std::size_t stackBytes = 0);

/// A value by path: "amounts.lambda", "topo.Q[1][3][2]", "sizes.c2[0]".
bool Get(const Plant& plant, std::string_view path, double* value, std::string* error);
/// Sets a value by path; a path without an index sets every element of the
/// parameter, which keeps its shape. A value that is not finite is refused
/// at once, as is a path past the parameter's shape.
bool Set(Plant* plant, std::string_view path, double value, std::string* error);

/// The same plant for N cycles: the per-cycle allocation factors q are cut
/// to their first N values, or extended by repeating the last one (a plant
/// with no q starts from 1). Nothing else depends on N.
Plant WithCycles(const Plant& plant, int N);

/// Whether a parameter is one of topo's arguments (the topo group).
bool FeedsTopology(Param p);
/// Whether two plants have the same topology: the same build and the same
/// topo parameters, bit for bit. Their simulations share topo's results.
bool SameTopology(const Plant& a, const Plant& b);

/// topo's 19 arguments, in the host's layouts (column-major).
std::vector<scihost::Value> TopoArgs(const Plant& plant);
/// qorg's organ weights D(k, b, a, t), [8, P, N, N]: strength[k][b] for the
/// organ ages a below expansion[k], in every cycle t.
scihost::Value Weights(const Plant& plant);
/// A per-age vector as the host's 1 x n row.
scihost::Value Row(const Array& a);

}  // namespace pk::plant
