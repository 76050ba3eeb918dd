// The geometry section of a parameter file: how the explicit plant is drawn.
//
//   "geometry": {
//     "unit": "cm",
//     "ages": [{"elevation": 90, "bend": 0, "phyllotaxy": 137.5, "insertion": 45}, ...],
//     "organs": [{"kind": 2, "draw": "internode", "type": 3, "mesh": "internode.smb",
//                 "colour": [0.45, 0.3, 0.15], "length": ["Y2", 1], "width": ["Z2", 0.2],
//                 "insertion": 0}, ...]
//   }
//
// Every member is optional; what is left out takes the defaults below. The
// ages list holds one entry per physiological age; a shorter list repeats
// its last entry. A given organs list replaces the default one: kinds it
// does not name are not drawn. Angles are in degrees, sizes are sizorg's
// sizes times the scale, in the section's unit of length.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pk::grow {

/// How the units of one physiological age grow and bear.
struct AgeGeometry {
  double elevation = 90;     ///< direction the units turn toward: degrees above the horizontal [deg]
  double bend = 0;           ///< share of the way each unit turns toward it, 0 (straight) to 1
  double phyllotaxy = 137.5; ///< divergence between the lateral positions of successive units [deg]
  double insertion = 45;     ///< angle between a lateral axis of this age and its bearer [deg]
  bool operator==(const AgeGeometry&) const = default;
};

/// What an organ kind is drawn as.
enum class Draw { None, Internode, Leaf, Fruit };
/// The draw word of a parameter file: "none", "internode", "leaf", "fruit".
const char* NameOf(Draw d);

/// One of sizorg's sizes of an organ of physiological age j, organ age a at
/// cycle n: Y0, Y1, Z1, Y2 (j, a, n); Z2 (j, a, n, n); Y3, Y4 (j, a - 1, n - 1).
enum class SizeName { Y0, Y1, Z1, Y2, Z2, Y3, Y4 };
const char* NameOf(SizeName s);

struct SizeMap {
  SizeName size = SizeName::Y0;
  double scale = 1;  ///< length units per size unit
  bool operator==(const SizeMap&) const = default;
};

struct OrganGeometry {
  int kind = 0;
  Draw draw = Draw::None;
  int type = 0;              ///< organ type id in the .dsp
  std::string mesh;          ///< symbol mesh file name in smb/
  std::array<double, 3> colour{1, 1, 1};
  SizeMap length, width;
  double insertion = 0;      ///< angle between the organ and its unit [deg]; internodes go on along the unit
  bool operator==(const OrganGeometry&) const = default;
};

struct Geometry {
  std::string unit = "cm";   ///< "m", "cm" or "mm"
  std::vector<AgeGeometry> ages;      ///< empty: the default ages
  std::vector<OrganGeometry> organs;  ///< by kind, no kind twice
  bool operator==(const Geometry&) const = default;

  /// The defaults: a stem that stands up, branches that level out, internodes
  /// from Y2 and Z2, leaf blades from Y1 and Z1, fruits from Y3 and Y4.
  static Geometry Defaults();
  /// Geometry of age j (the last entry for an age beyond the list).
  AgeGeometry Age(int j) const;
  /// The drawing of kind k, or null when it is not drawn.
  const OrganGeometry* Organ(int k) const;
  /// Metres per unit of length.
  double Metres() const;
};

/// Reads the section (strictly: unknown members are refused, naming them
/// from "geometry."); false with a message.
bool ReadGeometry(const nlohmann::json& section, Geometry* out, std::string* error);
/// The section as JSON text, indented for a parameter file's member.
std::string WriteGeometry(const Geometry& g, const std::string& indent);

}  // namespace pk::grow
