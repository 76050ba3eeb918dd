// Why a reader of the viewer's files gave up, and the words that say so.
#pragma once

namespace ramulo {

/// Outcome of the last load of a plant (CPlantScene::Load) or of an
/// animation list (ReadAnimationList).
enum class LoadStatus {
  kOk,
  kCannotOpen,     ///< missing, unreadable, or not a regular file
  kTooManyOrgans,  ///< more records than organCount (int32) can count
  kTooManyFrames,  ///< more frames than a frame list holds
  kReadFailed,     ///< the file ended or failed before its size said
  kOutOfMemory,
};

/// The one text every tool and view shows for status, e.g. "cannot open the
/// file"; lower case, no path, no full stop, so that callers can write
/// "<path>: <text>".
const char* DescribeLoadStatus(LoadStatus status);

}  // namespace ramulo
