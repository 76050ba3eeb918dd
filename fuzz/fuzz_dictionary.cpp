// Organ type dictionary with its meshes: any .dsp text loads or fails with
// the dictionary's indexes consistent, and takes memory in proportion to the
// text plus one reading of each mesh file it names, however many lines name
// one file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_files.h"
#include "scene/organ_type.h"

namespace fuzz {
namespace {

// What reading every file of the data set's smb folder once may take: the
// mesh target's bound of eight bytes per byte of file, and the 64 KiB read
// buffer of the file being read.
std::size_t AllMeshesOnce() {
  static const std::size_t bytes = [] {
    std::size_t sum = 64 * 1024;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DataSet() + "smb")) {
      if (entry.is_regular_file()) sum += 8 * static_cast<std::size_t>(entry.file_size()) + 64;
    }
    return sum;
  }();
  return bytes;
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz::Check;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const std::string dspPath = fuzz::DataSet() + "lig/plant.dsp";
  const std::size_t meshes = fuzz::AllMeshesOnce();
  COrganTypeDict dict;
  bool ok = false;
  {
    fuzz::HeapWatch heap;
    ok = dict.Load(in, dspPath);
    // The shortest accepted line, "organtype 1 0 a 0 0 0", is 22 bytes; it
    // costs its parsed fields (growing with their array), its organ type with
    // list and index nodes, and for a new spelling of a mesh's path that path.
    Check(heap.Peak() <= 16 * size + meshes + 1024, "a dictionary takes at most 16 bytes per byte of text and each mesh once");
  }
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
