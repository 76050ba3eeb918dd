// Organ type dictionary with its meshes: any .dsp text loads or fails with
// the dictionary's indexes consistent.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_files.h"
#include "scene/organ_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz::Check;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  COrganTypeDict dict;
  const bool ok = dict.Load(in, fuzz::DataSet() + "lig/plant.dsp");
  if (!ok) Check(dict.types.GetCount() == 0 && dict.byId.empty(), "a failed load empties the dictionary");
  Check(dict.byId.size() <= static_cast<size_t>(dict.types.GetCount()), "byId indexes types");
  for (ListNode* node = dict.types.GetHead(); node != nullptr; node = node->next) {
    const auto* type = static_cast<const COrganType*>(node->data);
    const COrganType* first = dict.Find(type->typeId);
    Check(first != nullptr && first->typeId == type->typeId, "every type id is found");
    Check(type->hasMesh || type->mesh.polygons.empty(), "only types with a mesh read one");
  }
  return 0;
}
