// Animation list reader: any text parses into a header count of at most six
// and frame paths that all start with the prefix, taking a small multiple of
// the text's size whatever its lines hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ramulo::AnimationList list;
  const std::string prefix = ramulo::NativePath("runs\\p1\\lig\\");
  {
    fuzz::HeapWatch heap;
    Check(ramulo::ParseAnimationList(text, prefix, &list), "a text of this size fits a frame list");
    // Four bytes per frame, a frame per byte at most, and the names.
    Check(heap.Peak() <= 5 * size + 256, "a frame list takes at most five bytes per byte of text");
  }
  Check(list.frameFiles.HeapBytes() <= 5 * size + 256, "the list keeps no more than it took");
  Check(list.headerValues >= 0 && list.headerValues <= 6, "at most six header numbers");
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i) Check(list.frameFiles[i].compare(0, prefix.size(), prefix) == 0, "prefix");
  CPlantScene scene;
  BoundingBox animBox;
  Check(ramulo::ApplyAnimationBox(list, &animBox, &scene) == list.HasBox(), "the box is applied when whole");
  Check(scene.fixedBox == list.HasBox(), "fixedBox follows the header");
  // The same text taken as a path exercises the path rules.
  ramulo::FramePrefix(text);
  ramulo::MeshPath(text, "leaf.smb");
  ramulo::DspPathFromLig(text);
  return 0;
}
