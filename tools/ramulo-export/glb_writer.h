// A small glTF 2.0 binary writer for the viewer's plants: one mesh per organ
// type, instances by EXT_mesh_gpu_instancing where a record's placement is
// a rotation and a scale, two nested node matrices (its singular value
// decomposition) where it is not, under a root node that turns the plant's
// z-up frame to glTF's y-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ramulo::export_tool {

/// A symbol mesh in the organ's frame, polygons as vertex indices.
struct GlbMesh {
  std::vector<std::array<float, 3>> positions, normals;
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
  GlbMesh mesh;
  std::vector<GlbInstance> instances;
};

/// The .glb bytes of the types and their instances.
std::string GlbBytes(const std::vector<GlbType>& types, const std::string& generator);

/// The viewer's default organ shape: a five-sided prism along x from 0 to 1
/// of diameter 1.
GlbMesh Prism();

}  // namespace ramulo::export_tool
