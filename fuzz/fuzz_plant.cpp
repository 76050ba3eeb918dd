// Plant file reader: any .lig bytes load into groups whose sizes add up to
// organCount, with the sample dictionary beside them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_files.h"
#include "scene/plant_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz::Check;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const std::string dsp = fuzz::DataSet() + "lig/plant.dsp";
  CPlantScene scene;
  scene.fixedBox = size > 0 && (data[0] & 1) != 0;
  {
    fuzz::HeapWatch heap;
    Check(scene.Load(in, dsp), "an open stream always loads");
    // A record of a type of its own is the worst case: its group, the group's
    // first blocks of records and nodes, and the index entries, about 1 KiB
    // per 76-byte record; the dictionary beside it is fixed.
    Check(heap.Peak() <= 16 * size + (256 << 10), "a plant takes a bounded multiple of its file");
  }
  Check(scene.HasTypes(), "the sample dictionary loads");
  const int64_t expected = size >= 80 ? (static_cast<int64_t>(size) - 80) / 76 : 0;
  Check(scene.organCount == expected, "organCount comes from the size");
  int64_t total = 0;
  for (ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    Check(scene.groupById.at(group->typeId) == group, "groupById indexes groups");
    for (ListNode* r = group->instances.GetHead(); r != nullptr; r = r->next) {
      Check(static_cast<const OrganRecord*>(r->data)->typeId == group->typeId, "records sit in their group");
      ++total;
    }
  }
  Check(total == scene.organCount, "every record is in one group");
  if (scene.fixedBox) Check(scene.box.IsEmpty(), "a fixed box is left alone");
  scene.CountFaces();
  scene.Clear();
  Check(scene.groups.GetCount() == 0 && scene.types.types.GetCount() == 0, "Clear empties the scene");
  return 0;
}
