// The reader of .ani animation lists. It only parses; the view applies the
// result (frames, animBox, the scene's box and fixedBox).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "scene/bounding_box.h"

class CPlantScene;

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
  std::vector<std::string> frameFiles;

  /// The header held six numbers. A shorter header sets no box.
  bool HasBox() const { return headerValues == 6; }
  /// The header as a box, empty when HasBox() is false.
  BoundingBox Box() const;
};

/// Opens the .ani file at aniPath in text mode and parses it with the prefix
/// FramePrefix(aniPath). Returns false, leaving list untouched, when the file
/// cannot be opened; true otherwise (there is no malformed line).
bool ReadAnimationList(const std::string& aniPath, AnimationList* list);
/// Parses the lines of in into list, which is reset first. Lines whose first
/// character is '#' are skipped; other lines are, in order, the header, a
/// count that is ignored, then file names. A trailing '\r' (Windows line
/// ends) is dropped from every line.
void ParseAnimationList(std::istream& in, const std::string& prefix, AnimationList* list);
/// Applies a parsed header: when list.HasBox(), sets animBox and scene's box
/// from it and makes the scene's box fixed; otherwise changes nothing.
/// Returns whether it set the box.
bool ApplyAnimationBox(const AnimationList& list, BoundingBox* animBox, CPlantScene* scene);
