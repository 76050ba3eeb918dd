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
//
// Every file is written under a temporary name beside its own and renamed
// over it when complete, so that a link at an output path is replaced, never
// followed, and a failed or interrupted write leaves the file as it was. A
// run's lig and smb folders are made whole beside their own and put in their
// place by a rename each, where the system can by one exchange: a reader
// sees the old animation or the new one, never a mix, and the old run's
// frames go with its folder. smb goes first; a mesh's bytes follow from its
// drawing, the same from run to run unless a geometry gives its name to
// another drawing. A run killed before its folders are in place leaves
// them, hidden (.lig.new-*), beside the old ones.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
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

/// Writes parts one after another to path through a temporary file beside
/// it, renamed over path once complete; false with a message.
bool ReplaceFile(const std::string& path, std::initializer_list<std::string_view> parts, std::string* error);

/// A folder's new contents, made in a hidden folder beside it and put in its
/// place whole by Commit; until then the folder is as it was. A link at the
/// folder's path is replaced, never followed.
class StagedFolder {
 public:
  StagedFolder() = default;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  /// Removes what was staged, unless it was put in place.
  ~StagedFolder();
  /// Stages a new dir in its parent, which must exist; refuses a dir that
  /// is a file. False with a message.
  bool Open(const std::string& dir, std::string* error);
  /// A file's path in the staged folder.
  std::string Staged(const std::string& name) const;
  /// A message with the staged folder's path told as the folder's own.
  std::string Told(std::string message) const;
  /// Puts the staged folder in place of dir, then moves into it every entry
  /// of the old folder that ours(name) does not claim and the new one does
  /// not hold, and removes the old folder. False with a message, dir as it was.
  bool Commit(const std::function<bool(const std::string&)>& ours, std::string* error);

 private:
  std::string dir_, staged_;
  bool done_ = false;
};

/// The growth animation written a cycle at a time (layout above): the
/// meshes and frames go to staged folders, and Finish puts them in place.
class AnimationFiles {
 public:
  AnimationFiles();
  ~AnimationFiles();
  AnimationFiles(const AnimationFiles&) = delete;
  AnimationFiles& operator=(const AnimationFiles&) = delete;
  /// Makes outDir (with its parents), refusing an empty path, stages lig
  /// and smb in it and writes the meshes the geometry names.
  bool Open(const std::string& outDir, const Geometry& geometry, std::string* error);
  /// Writes one cycle's .lig and .dsp; the .ani lists the cycles in the
  /// order they are added.
  bool Add(const CycleGeometry& cycle, std::string* error);
  /// Writes the .ani, whose box frames every cycle added, and puts smb and
  /// lig in place; the frames and the .ani are added to written, at the
  /// paths they then have.
  bool Finish(std::string* error, std::vector<std::string>* written = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Writes one cycle's .lig and its .dsp beside it (ligPath ending in .lig).
bool WriteLig(const std::string& ligPath, const CycleGeometry& cycle, const Geometry& geometry,
              std::string* error);
/// Writes the meshes the geometry names into smbDir.
bool WriteSymbols(const std::string& smbDir, const Geometry& geometry, std::string* error);
/// Writes the whole growth animation into outDir (layout above), as
/// AnimationFiles does; the .ani lists the cycles in order. The frames and
/// the .ani are added to written.
bool WriteAnimation(const std::string& outDir, const std::vector<CycleGeometry>& cycles,
                    const Geometry& geometry, std::string* error, std::vector<std::string>* written = nullptr);
/// The name of a cycle's files: cycle_01 for cycle 0.
std::string CycleName(int cycle);
/// Whether a file name is a cycle's name followed by ext (".lig").
bool IsCycleFile(const std::string& name, std::string_view ext);

}  // namespace pk::grow
