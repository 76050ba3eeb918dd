// What ramulo-export does between the viewer's readers and its files: a
// loaded plant as the writer's types, the .glb names of an animation's
// frames, and the one way it writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glb_writer.h"

class CPlantScene;

namespace ramulo {
class FrameList;
}

namespace ramulo::export_tool {

/// The organ types of a loaded scene, by first appearance, with their
/// instances in file order; a type draws its symbol mesh, or the default
/// prism when the dictionary gives it none. Types whose meshes share one
/// reading share one GlbMesh. False, with *refusal set and nothing
/// allocated, when the scene holds more types than one .glb is written for.
bool PlantOf(const CPlantScene& scene, GlbPlant* plant, std::string* refusal);

/// The .glb names (in the output folder) of the frames of a list: a frame's
/// file stem, or frame_<n> for a name with no stem (n the frame's number
/// from 1), then ".glb". A stem that frames of different names share takes
/// "-<n>" (again while another frame's stem is that), so that no frame's file
/// takes the place of another's. Costs four bytes and a bit per frame.
class FrameNames {
 public:
  explicit FrameNames(const FrameList& frames);
  /// The name of frame i, below frames.size().
  std::string operator[](std::size_t i) const;

 private:
  // The stem of frame i as text; buffer holds a made name.
  std::string_view Stem(std::size_t i, std::string* buffer) const;
  // Whether a frame's stem is text.
  bool IsStem(std::string_view text) const;

  const FrameList& frames_;
  std::vector<std::uint32_t> byStem_;  // frame indexes by stem, then name
  std::vector<bool> shared_;           // by frame: its stem names another frame too
};

/// Writes file at path without following a link there: into a new file
/// beside it, renamed over it once complete, so that a failed write leaves
/// what was there. False with *error ("cannot write <path>: <reason>") when
/// path is empty, names a folder, is one of the files that must stay (the
/// files the export reads), or the file cannot be made or renamed.
bool WriteReplacing(const std::string& path, const GlbFile& file, const std::vector<std::string>& keep,
                    std::string* error);

}  // namespace ramulo::export_tool
