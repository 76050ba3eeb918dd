// Animation list reader: any text parses into a header count of at most six
// and frame paths that all start with the prefix.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_files.h"
#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_files::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  AnimationList list;
  const std::string prefix = NativePath("runs\\p1\\lig\\");
  ParseAnimationList(in, prefix, &list);
  Check(list.headerValues >= 0 && list.headerValues <= 6, "at most six header numbers");
  for (const std::string& frame : list.frameFiles) Check(frame.compare(0, prefix.size(), prefix) == 0, "prefix");
  CPlantScene scene;
  BoundingBox animBox;
  Check(ApplyAnimationBox(list, &animBox, &scene) == list.HasBox(), "the box is applied when whole");
  Check(scene.fixedBox == list.HasBox(), "fixedBox follows the header");
  // The same text taken as a path exercises the path rules.
  FramePrefix(text);
  MeshPath(text, "leaf.smb");
  DspPathFromLig(text);
  return 0;
}
