// A small glTF 2.0 binary writer for the viewer's plants: one mesh per organ
// type, instances by EXT_mesh_gpu_instancing where a record's placement is
// a rotation and a scale, two nested node matrices (its singular value
// decomposition) where it is not, under a root node that turns the plant's
// z-up frame to glTF's y-up. The JSON is written as text, piece by piece, so
// that a type or a record costs about what its text and bytes take in the
// file; types that share a symbol mesh share its accessors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ramulo::export_tool {

/// Most organ types one .glb is written for. A real plant has a handful; the
/// bound keeps what the types cost (about 1.5 kB each in the file and in
/// memory) under 100 MB.
inline constexpr std::size_t kMaxTypes = 65536;

/// A symbol mesh in the organ's frame, polygons as vertex indices.
struct GlbMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::vector<std::uint32_t>> polygons;
};

/// One organ: its placement (columns axis, cross directions already times
/// the width, base point) and the five words of its record the viewer does
/// not read.
struct GlbInstance {
  float m[3][4];
  std::array<std::uint32_t, 5> words;
};

struct GlbType {
  std::int32_t typeId = 0;
  std::array<float, 3> colour{1, 1, 1};
  std::size_t mesh = 0;  ///< index into GlbPlant::meshes
  std::vector<GlbInstance> instances;
};

/// The organ types of a plant in the order they are written, and the meshes
/// they draw (several types may draw one).
struct GlbPlant {
  std::vector<GlbMesh> meshes;
  std::vector<GlbType> types;
};

/// A plant laid out as a .glb, or why it cannot be. Records whose placement
/// is not finite have nothing to place and are left out (counted in
/// dropped); values that glTF's float32 cannot hold refuse the whole plant.
class GlbFile {
 public:
  /// Why nothing can be written; empty when the file is laid out.
  const std::string& Refusal() const { return refusal_; }
  std::size_t Records() const { return records_; }
  std::size_t Dropped() const { return dropped_; }
  /// Bytes of the whole file; 0 when refused.
  std::size_t Size() const;
  /// Calls put(data, size) for the pieces of the file in order, until put
  /// returns false; returns whether every piece was put. Puts nothing when
  /// refused.
  bool WriteTo(const std::function<bool(const char*, std::size_t)>& put) const;
  /// The whole file as one string (for the tests and the fuzz target).
  std::string Bytes() const;

 private:
  friend GlbFile LayOut(const GlbPlant& plant, const std::string& generator);
  std::string refusal_;
  std::size_t records_ = 0;
  std::size_t dropped_ = 0;
  std::vector<std::string> json_;  // the JSON chunk, in pieces, padded
  std::string bin_;                // the binary chunk, padded
};

/// Why a plant of this many types is not written, or "" when it can be.
std::string TooManyTypes(std::size_t types);

/// Checks the plant against glTF's ranges and lays it out. Refuses, before
/// it allocates anything for the file, more than kMaxTypes types, a mesh or
/// a placement that float32 cannot hold, a plant whose box (every instance's
/// mesh box placed) or its extent is not finite in float32, and a file past
/// glTF's 4 GiB.
GlbFile LayOut(const GlbPlant& plant, const std::string& generator);

/// The viewer's default organ shape: a five-sided prism along x from 0 to 1
/// of diameter 1.
GlbMesh Prism();

}  // namespace ramulo::export_tool
