#include "scene/organ_type.h"

#include <istream>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "scene/file_access.h"
#include "scene/path_rules.h"
#include "scene/text_fields.h"

namespace {

// The keyword and its six fields; later words are ignored.
constexpr std::size_t kLineWords = 7;

// One accepted "organtype" line.
struct TypeLine {
  int32_t typeId = 0;
  bool hasMesh = false;
  std::string meshName;
  float colour[3] = {};
};

// The six fields after the keyword; false when any does not parse or the
// mesh flag is neither 0 nor 1, and the line is then ignored.
bool ParseTypeLine(const std::vector<std::string_view>& words, TypeLine* line) {
  if (words.size() < kLineWords) return false;
  int id = 0;
  int flag = 0;
  if (!ramulo::detail::ParseInt(words[1], &id) || !ramulo::detail::ParseInt(words[2], &flag)) return false;
  if (flag != 0 && flag != 1) return false;
  for (int k = 0; k < 3; ++k) {
    if (!ramulo::detail::ParseFloat(words[4 + static_cast<std::size_t>(k)], &line->colour[k])) return false;
  }
  line->typeId = id;
  line->hasMesh = flag == 1;
  line->meshName = std::string(words[3]);
  return true;
}

// The meshes one Load has read. A file that many lines name is read once and
// every type that names it holds a copy of that reading (a copy shares the
// arrays), so a short .dsp cannot make the viewer read and hold one mesh
// file over and over. Paths are matched as built first; a new path that
// leads to a file already read (another spelling, a link) is matched by the
// file's id.
class MeshesRead {
 public:
  // The mesh of the file at path, or null when it cannot be opened or read.
  const CSymbolMesh* Get(const std::string& path) {
    if (const auto known = byPath_.find(path); known != byPath_.end()) return &known->second;
    ramulo::detail::InputFile file;
    if (!file.Open(path)) return nullptr;
    ramulo::detail::FileId id;
    const bool hasId = file.Id(&id);
    if (hasId) {
      if (const auto same = byFile_.find(id); same != byFile_.end()) {
        return &byPath_.emplace(path, same->second).first->second;
      }
    }
    CSymbolMesh mesh;
    if (!mesh.Load(&file)) return nullptr;
    if (hasId) byFile_.emplace(id, mesh);
    return &byPath_.emplace(path, std::move(mesh)).first->second;
  }

 private:
  std::map<std::string, CSymbolMesh> byPath_;
  std::map<ramulo::detail::FileId, CSymbolMesh> byFile_;
};

}  // namespace

COrganTypeDict::~COrganTypeDict() { Clear(); }

bool COrganTypeDict::Load(const std::string& dspPath) {
  ramulo::detail::InputFile file;
  if (!file.Open(dspPath)) return false;
  std::istream in(&file);
  return Load(in, dspPath);
}

bool COrganTypeDict::Load(std::istream& in, const std::string& dspPath) {
  try {
    std::vector<TypeLine> lines;
    std::string text;
    while (std::getline(in, text)) {
      if (!text.empty() && text[0] == '#') continue;
      const std::vector<std::string_view> words = ramulo::detail::SplitWords(text, kLineWords);
      if (words.empty() || words[0] != "organtype") continue;
      TypeLine line;
      if (ParseTypeLine(words, &line)) lines.push_back(std::move(line));
    }

    COrganTypeDict read;
    MeshesRead meshes;
    for (const TypeLine& line : lines) {
      auto type = std::make_unique<COrganType>();
      type->typeId = line.typeId;
      type->hasMesh = line.hasMesh;
      for (int k = 0; k < 3; ++k) type->colour[k] = line.colour[k];
      if (type->hasMesh) {
        const CSymbolMesh* mesh = meshes.Get(ramulo::MeshPath(dspPath, line.meshName));
        if (mesh == nullptr) {
          Clear();
          return false;
        }
        type->mesh = *mesh;
      }
      read.types.AddTail(type.get());
      COrganType* held = type.release();
      read.byId.try_emplace(held->typeId, held);
    }
    Append(read);
    return true;
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
}

void COrganTypeDict::Append(COrganTypeDict& other) {
  for (ListNode* node = other.types.GetHead(); node != nullptr; node = node->next) {
    auto* type = static_cast<COrganType*>(node->data);
    types.AddTail(type);
    node->data = nullptr;  // ours now; other must not free it
    byId.try_emplace(type->typeId, type);
  }
  other.types.RemoveAll();
  other.byId.clear();
}

COrganType* COrganTypeDict::Find(int32_t typeId) const {
  const auto it = byId.find(typeId);
  return it == byId.end() ? nullptr : it->second;
}

void COrganTypeDict::Clear() {
  for (ListNode* node = types.GetHead(); node != nullptr; node = node->next) {
    delete static_cast<COrganType*>(node->data);
  }
  types.RemoveAll();
  byId.clear();
}
