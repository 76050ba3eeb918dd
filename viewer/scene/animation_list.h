// The reader of .ani animation lists. It only parses; the view applies the
// result (frames, animBox, the scene's box and fixedBox).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/bounding_box.h"
#include "scene/load_status.h"

class CPlantScene;

namespace ramulo {

/// The frame paths of an animation list, in file order. A path is the
/// list's prefix followed by one name; the prefix is held once and the names
/// back to back in one buffer, so that a list costs a few bytes per line
/// beyond its names whatever its lines hold (an empty line is a frame whose
/// path is the prefix alone). Reads like a vector of paths.
class FrameList {
 public:
  /// Most frames a list holds: frame indexes are int32.
  static constexpr std::size_t kMaxFrames = 0x7FFFFFFF;
  /// Most name bytes a list holds: name ends are 32-bit offsets.
  static constexpr std::size_t kMaxNameBytes = 0xFFFFFFFF;

  FrameList() = default;
  /// An empty list whose paths start with prefix (separators made native).
  explicit FrameList(const std::string& prefix);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  /// The path of frame i (i < size()): the prefix followed by its name.
  std::string operator[](std::size_t i) const;
  std::string back() const { return (*this)[size() - 1]; }
  /// Drops every frame; the prefix stays.
  void clear();

  const std::string& Prefix() const { return prefix_; }
  /// The name of frame i as stored (native separators), without the prefix.
  std::string_view Name(std::size_t i) const;
  /// Appends a frame named name. False, with nothing added, when the list is
  /// full (kMaxFrames frames or kMaxNameBytes name bytes). May throw
  /// std::bad_alloc.
  bool Add(std::string_view name);
  /// Room for this many more frames and name bytes.
  void Reserve(std::size_t frames, std::size_t nameBytes);
  /// Gives back the room reserved and not used.
  void ShrinkToFit();
  /// Heap bytes held: the prefix, the names and their ends.
  std::size_t HeapBytes() const;

 private:
  std::string prefix_;
  std::string names_;           // every name, back to back
  std::vector<uint32_t> ends_;  // end of each name in names_
};

/// What one .ani file holds.
struct AnimationList {
  /// The header line's numbers in file order: minX, minY, minZ, maxX, maxY,
  /// maxZ (the argument order of BoundingBox::Set).
  float header[6] = {};
  /// How many header numbers were read, counted from the first; 0 when no
  /// header line was met. Reading stops at the first word that is no number.
  int headerValues = 0;
  bool headerLineSeen = false;  ///< a first data line was met
  /// One path per file-name line: the prefix followed by the line's first
  /// word (the prefix alone for a line with no word).
  FrameList frameFiles;

  /// The header held six numbers. A shorter header sets no box.
  bool HasBox() const { return headerValues == 6; }
  /// The header as a box, empty when HasBox() is false.
  BoundingBox Box() const;
};

/// Opens the .ani file at aniPath and parses it with the prefix
/// FramePrefix(aniPath). Returns false, leaving list untouched, when the file
/// cannot be opened (it is missing, unreadable or not a regular file), names
/// more frames than a list holds, or memory runs out; status, when given,
/// then says which. True otherwise: there is no malformed line.
bool ReadAnimationList(const std::string& aniPath, AnimationList* list, LoadStatus* status = nullptr);
/// Parses the lines of text (an .ani file's bytes) into list, which is reset
/// first. Lines whose first
/// character is '#' are skipped; other lines are, in order, the header, a
/// count that is ignored, then file names. A trailing '\r' (Windows line
/// ends) is dropped from every line. False when the list is full before the
/// lines end (list then holds the frames up to there). May throw
/// std::bad_alloc.
bool ParseAnimationList(std::string_view text, const std::string& prefix, AnimationList* list);
/// Applies a parsed header: when list.HasBox(), sets animBox and scene's box
/// from it and makes the scene's box fixed; otherwise changes nothing.
/// Returns whether it set the box.
bool ApplyAnimationBox(const AnimationList& list, BoundingBox* animBox, CPlantScene* scene);

}  // namespace ramulo
