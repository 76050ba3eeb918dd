// An explicit plant as glTF 2.0 binary (.glb), one file per cycle: every
// file stands on its own (any cycle opens alone in any glTF tool, as every
// frame of the viewer's animation is a file of its own), and a run is
// written one cycle at a time without holding all of them.
//
// One mesh per organ type (its symbol mesh and colour), one node per organ
// type whose instances are placed by EXT_mesh_gpu_instancing (translation,
// rotation, scale), all under a root node that turns the plant's z-up frame
// to glTF's y-up and scales its unit of length to metres. A placement that
// is no rotation-and-scale (sheared, mirrored or flat) is written as two
// nested node matrices from its singular value decomposition, since a glTF
// node matrix must be one. The organ identity (kind, physiological age,
// order, unit id, bearer id) goes in the instancing node's extras as
// {"identity": {"fields": [...], "accessor": A}}, A an accessor of five
// unsigned ints per instance in instance order; a matrix node's extras hold
// its organ's identity by name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "geometry.h"
#include "organ_geometry.h"

namespace pk::grow {

/// Most bytes a .glb holds: its header's length is 32-bit.
inline constexpr std::size_t kMaxGlbBytes = 0xFFFFFFFFu;

/// The .glb bytes of one cycle; throws TooLarge past kMaxGlbBytes.
std::string GlbBytes(const CycleGeometry& cycle, const Geometry& geometry);
/// Writes one cycle's .glb as ReplaceFile does; false with a message, also
/// for a cycle whose file would pass kMaxGlbBytes.
bool WriteGlb(const std::string& path, const CycleGeometry& cycle, const Geometry& geometry, std::string* error);
/// Bytes writing a .glb of that many records holds.
double GlbWritingBytes(double records);
/// DIR/cycle_NN.glb for every cycle, each file as WriteGlb writes it, then
/// the cycle_NN.glb of DIR that the run did not write removed; the files
/// written are added to written.
bool WriteGlbPerCycle(const std::string& dir, const std::vector<CycleGeometry>& cycles, const Geometry& geometry,
                      std::string* error, std::vector<std::string>* written = nullptr);

}  // namespace pk::grow
