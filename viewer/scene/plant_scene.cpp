/*
 * Reads a .lig stream in chunks, sorts its records into one group per type id and passes groups,
 * records, dictionary and box to the scene in a last stage. Until that stage the results sit in
 * local objects, so a failed read leaves the scene's plant alone. Groups hold pointers to records
 * in the scene's store, so the two must change hands together. Counting faces later joins groups
 * and dictionary by type id.
 */
#include "scene/plant_scene.h"

#include <algorithm>
#include <array>
#include <istream>
#include <limits>
#include <new>

#include "scene/file_access.h"
#include "scene/little_endian.h"

namespace {

// Records read from the file per chunk.
constexpr std::size_t kChunkRecords = 4096;

// Every field of the record is four bytes wide, so a big-endian host can swap it as 19 plain words
// (76 / 4). A field of another width would break that branch.
OrganRecord DecodeRecord(const std::byte* p) {
  OrganRecord r;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&r, p, sizeof r);
  } else {
    std::array<uint32_t, sizeof(OrganRecord) / 4> words;
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = ramulo::detail::ReadU32(p + 4 * i);
    std::memcpy(&r, words.data(), sizeof r);
  }
  return r;
}

// A group per type id for the records of one file, built apart from the scene
// so that a file that fails half-way leaves the scene as it was. Kept in the
// scene's own containers, so that taking them over moves and copies nothing.
struct StagedGroups {
  CLinkedList order;  // COrganGroup*, owned until taken over
  std::map<int32_t, COrganGroup*> byId;
  COrganGroup* last = nullptr;
  ramulo::detail::BlockPool<OrganRecord, 64, CPlantScene::kStoreBlockRecords, true> records;

  StagedGroups() = default;
  StagedGroups(const StagedGroups&) = delete;
  StagedGroups& operator=(const StagedGroups&) = delete;
  // Frees the groups still staged: all of them after a failed load, the merged ones after a
  // successful merge. Nodes whose group moved to the scene hold null, which delete ignores.
  ~StagedGroups() {
    for (ListNode* node = order.GetHead(); node != nullptr; node = node->next) {
      delete static_cast<COrganGroup*>(node->data);
    }
  }

  void Add(const OrganRecord& r) {
    COrganGroup& group = For(r.typeId);
    OrganRecord* stored = records.Take();
    *stored = r;
    group.List(stored);
  }

  // Finds or creates the group of a type id. Neighbouring records of one type skip the map through
  // last: ids 7, 7, 3, 7 cost three lookups and make two groups, 7 before 3.
  COrganGroup& For(int32_t typeId) {
    if (last != nullptr && last->typeId == typeId) return *last;
    auto it = byId.find(typeId);
    if (it == byId.end()) {
      auto group = std::make_unique<COrganGroup>(typeId);
      it = byId.emplace(typeId, group.get()).first;
      try {
        order.AddTail(group.get());
      } catch (...) {
        // The unique_ptr frees the group during unwinding, so its entry must go or byId would keep
        // a dangling pointer.
        byId.erase(it);
        throw;
      }
      // From here the order list owns the group.
      group.release();
    }
    last = it->second;
    return *last;
  }
};

}  // namespace

// Copies the record into the group's own pool, unlike List, which only points at a record stored
// elsewhere.
void COrganGroup::Add(const OrganRecord& record) {
  OrganRecord* slot = records_.Take();
  *slot = record;
  instances.AddTail(slot);
}

std::size_t COrganGroup::HeapBytes() const { return records_.HeapBytes() + instances.NodeBytes(); }

CPlantScene::~CPlantScene() { Clear(); }

bool CPlantScene::Load(const std::string& ligPath, const std::string& dspPath) {
  ramulo::detail::InputFile file;
  if (!file.Open(ligPath)) {
    lastStatus = ramulo::LoadStatus::kCannotOpen;
    return false;
  }
  std::istream in(&file);
  return Load(in, dspPath);
}

bool CPlantScene::Load(std::istream& lig, const std::string& dspPath) {
  try {
    const int64_t size = FileSize(lig);
    // Whole records only: a 250-byte file gives (250 - 80) / 76 = 2 and its last 18 bytes are
    // ignored. A file shorter than the header counts as zero records.
    const int64_t records = size >= kHeaderBytes ? (size - kHeaderBytes) / kRecordBytes : 0;
    if (records > std::numeric_limits<int32_t>::max()) {
      lastStatus = ramulo::LoadStatus::kTooManyOrgans;
      return false;
    }

    // A mesh that cannot be read empties the dictionary being loaded, so the reading goes into a
    // local one and types the scene already holds survive.
    COrganTypeDict readTypes;
    const bool readHasTypes = readTypes.Load(dspPath);

    StagedGroups staged;
    // The records of the plant Clear gave up go where its memory is.
    staged.records.TakeSpares(records_);
    // A copy is extended, so a read that fails half-way does not leave the scene's box partly
    // grown.
    BoundingBox readBox = box;
    if (records > 0) {
      lig.seekg(kHeaderBytes, std::ios::beg);
      std::vector<std::byte> chunk(std::min<std::size_t>(static_cast<std::size_t>(records), kChunkRecords) *
                                   sizeof(OrganRecord));
      int64_t left = records;
      while (left > 0) {
        // The last chunk may be short: 5000 records are read as 4096 and then 904.
        const auto n = static_cast<std::size_t>(std::min<int64_t>(left, kChunkRecords));
        const auto bytes = static_cast<std::streamsize>(n * sizeof(OrganRecord));
        if (!lig.read(reinterpret_cast<char*>(chunk.data()), bytes) || lig.gcount() != bytes) {
          lastStatus = ramulo::LoadStatus::kReadFailed;
          return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const OrganRecord r = DecodeRecord(chunk.data() + i * sizeof(OrganRecord));
          if (!fixedBox) {
            readBox.Extend(r.M[0][3], r.M[1][3], r.M[2][3]);
            // The tip is the base point (column 3) plus the axis (column 0), which already
            // includes the length.
            readBox.Extend(r.M[0][3] + r.M[0][0], r.M[1][3] + r.M[1][0], r.M[2][3] + r.M[2][0]);
          }
          staged.Add(r);
        }
        left -= static_cast<int64_t>(n);
      }
    }

    // Everything is read; from here on the scene takes it over.
    hasTypes = readHasTypes;
    types.Append(readTypes);
    // The staged groups point into these records, so the scene has to own the store before staged
    // is destroyed.
    records_.Adopt(std::move(staged.records));
    if (groups.GetHead() == nullptr && groupById.empty()) {
      // The scene was empty, as every caller leaves it: take the groups over.
      groups = std::move(staged.order);
      groupById.swap(staged.byId);
    } else {
      // Merged one by one; a group taken over leaves the staged list at once.
      for (ListNode* node = staged.order.GetHead(); node != nullptr; node = node->next) {
        auto* group = static_cast<COrganGroup*>(node->data);
        const auto existing = groupById.find(group->typeId);
        if (existing != groupById.end()) {
          for (ListNode* r = group->instances.GetHead(); r != nullptr; r = r->next) {
            existing->second->List(static_cast<OrganRecord*>(r->data));
          }
          // The node keeps its pointer, so the staged destructor deletes this group object; its
          // records live on in the scene's store.
          continue;
        }
        groups.AddTail(group);
        // Ownership has passed to groups; without the null the staged destructor would free the
        // group a second time.
        node->data = nullptr;
        groupById.emplace(group->typeId, group);
      }
    }
    if (!fixedBox) box = readBox;
    organCount = static_cast<int32_t>(records);
    loaded = true;
    lastStatus = ramulo::LoadStatus::kOk;
    return true;
  } catch (const std::bad_alloc&) {
    lastStatus = ramulo::LoadStatus::kOutOfMemory;
    return false;
  }
}

// Groups are deleted before the store they point into is retired. The counts, hasTypes and
// lastStatus keep their last values.
void CPlantScene::Clear() {
  for (ListNode* node = groups.GetHead(); node != nullptr; node = node->next) {
    delete static_cast<COrganGroup*>(node->data);
  }
  groups.RemoveAll();
  records_.Retire();
  loaded = false;
  types.Clear();
  groupById.clear();
  box.Reset();
}

// Three instances of a 12-polygon mesh and two of an unknown type give 3 * 12 + 2 * 5 = 46. The
// sum runs in 64 bits and is clamped at both ends, since a mesh keeps a negative polygonCount as
// read.
int32_t CPlantScene::CountFaces() {
  int64_t faces = 0;
  for (ListNode* node = groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    const COrganType* type = types.Find(group->typeId);
    const int64_t perInstance = type != nullptr && type->hasMesh ? type->mesh.polygonCount : 5;
    faces += perInstance * group->instances.GetCount();
  }
  faces = std::clamp<int64_t>(faces, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  faceCount = static_cast<int32_t>(faces);
  return faceCount;
}

int64_t CPlantScene::FileSize(std::istream& in) {
  if (!in) return 0;
  const std::streampos at = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(at);
  if (end < 0 || !in) {
    // The failed state is cleared first, because seekg does nothing on a failed stream.
    in.clear();
    in.seekg(at);
    return 0;
  }
  return static_cast<int64_t>(end);
}

// Records listed from the scene's store are counted once, through records_; each group adds its
// own object, its list nodes and what Add stored in it.
std::size_t CPlantScene::RecordHeapBytes() const {
  std::size_t bytes = groups.NodeBytes() + records_.HeapBytes();
  for (ListNode* node = groups.GetHead(); node != nullptr; node = node->next) {
    bytes += sizeof(COrganGroup) + static_cast<const COrganGroup*>(node->data)->HeapBytes();
  }
  return bytes;
}
