/*
 * Maps each load outcome to one fixed text. The texts are string literals, so callers may keep the
 * pointer and must not free it. A value outside the enumerators falls past the switch to the last
 * return.
 */
#include "scene/load_status.h"

namespace ramulo {

const char* DescribeLoadStatus(LoadStatus status) {
  switch (status) {
    case LoadStatus::kOk:
      return "loaded";
    case LoadStatus::kCannotOpen:
      return "cannot open the file";
    case LoadStatus::kTooManyOrgans:
      return "the file holds more organ records than the viewer can count (2147483647)";
    case LoadStatus::kTooManyFrames:
      return "the list names more frames than the viewer can count (2147483647, or 4 GiB of names)";
    case LoadStatus::kReadFailed:
      return "the file could not be read to its end";
    case LoadStatus::kOutOfMemory:
      return "not enough memory to read the file";
  }
  return "unknown failure";
}

}  // namespace ramulo
