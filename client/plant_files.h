// The viewer's files for an explicit plant: a plant geometry file (.lig) per
// cycle with its organ type dictionary (.dsp) beside it, the symbol meshes
// in smb/, and an animation list (.ani) whose box frames the whole run.
//
//   OUTDIR/lig/cycle_01.lig, cycle_01.dsp, ..., growth.ani
//   OUTDIR/smb/internode.smb, leaf.smb, fruit.smb (the meshes the geometry names)
//
// A .lig record's five words that the viewer does not read hold, at byte
// offsets 4, 8, 12, 68 and 72: the organ kind, its physiological age, the
// branching order of its axis, the id of its unit (its index in the explicit
// plant of that cycle) and the id of the unit that bears its axis
// (0xFFFFFFFF on the stem). The 80-byte header is text: what the file is,
// its cycle and the unit of length, padded with NULs.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "geometry.h"
#include "organ_geometry.h"

namespace pk::grow {

/// A symbol mesh in the organ's frame: local x from 0 (base) to 1 (tip),
/// width across y and z within -0.5 .. 0.5.
struct Mesh {
  struct Vertex {
    float normal[3];
    float position[3];
  };
  std::vector<Vertex> vertices;
  std::vector<std::vector<int>> polygons;  ///< corners as vertex indices, counter-clockwise
};

/// The generated mesh of a way of drawing (a cylinder, a blade, a fruit).
Mesh MeshOf(Draw draw);

/// The files' bytes.
std::string LigBytes(const CycleGeometry& cycle, const Geometry& geometry);
std::string DspText(const Geometry& geometry);
std::string SmbBytes(const Mesh& mesh);

/// Writes one cycle's .lig and its .dsp beside it (ligPath ending in .lig).
bool WriteLig(const std::string& ligPath, const CycleGeometry& cycle, const Geometry& geometry,
              std::string* error);
/// Writes the meshes the geometry names into smbDir.
bool WriteSymbols(const std::string& smbDir, const Geometry& geometry, std::string* error);
/// Writes the whole growth animation into outDir (layout above); the .ani
/// lists the cycles in order. The file names written are added to written.
bool WriteAnimation(const std::string& outDir, const std::vector<CycleGeometry>& cycles,
                    const Geometry& geometry, std::string* error, std::vector<std::string>* written = nullptr);
/// The name of a cycle's files: cycle_01 for cycle 0.
std::string CycleName(int cycle);

}  // namespace pk::grow
