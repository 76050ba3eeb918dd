/*
 * Loads hand-built plant files into a CPlantScene and checks the records, groups, box, counts and
 * status that result. Lig makes the bytes, a temporary file or a string stream carries them to
 * Load, and GroupIds and Instances walk the scene's linked lists back into vectors. ShortStream
 * supplies sizes that the data does not live up to, so files past 4 GiB can be tried without such
 * data. Load appends to what a scene holds, so reusing one for a fresh plant takes a Clear in
 * between.
 */
#include "scene/plant_scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <vector>

#include "allocation_count.h"
#include "viewer_files.h"

namespace scene_test {

using namespace test_support;
namespace {

struct Organ {
  int32_t typeId;
  float axis[3];
  float base[3];
};

// An 80-byte header, 76 bytes per organ, then the trailing bytes: two organs give 80 + 2 * 76 =
// 232. The fill is not zero, so a header read as records would not pass for empty ones.
Bytes Lig(const std::vector<Organ>& organs, std::size_t trailing = 0) {
  Bytes b;
  b.Fill(80, 0x5A);
  for (const Organ& o : organs) LigRecord(b, o.typeId, o.axis, o.base);
  return b.Fill(trailing, 0x33);
}

// Keeps the list order, which is what the tests compare. The cast is unchecked and relies on
// groups holding COrganGroup objects alone.
std::vector<int32_t> GroupIds(const CPlantScene& scene) {
  std::vector<int32_t> ids;
  for (ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    ids.push_back(static_cast<COrganGroup*>(node->data)->typeId);
  }
  return ids;
}

// The pointers lead to the group's own records, not to copies, so they outlive this vector but not
// the records in the scene.
std::vector<const OrganRecord*> Instances(const COrganGroup& group) {
  std::vector<const OrganRecord*> records;
  for (ListNode* node = group.instances.GetHead(); node != nullptr; node = node->next) {
    records.push_back(static_cast<const OrganRecord*>(node->data));
  }
  return records;
}

TEST(PlantScene, RecordCountComesFromTheFileSize) {
  // The count is (size - 80) / 76 rounded down, and 0 for a file shorter than the header. 155
  // leaves 75 bytes, one short of a record; 318 leaves 238, which is three records and 10 bytes to
  // ignore.
  struct Case {
    std::size_t size;
    int32_t records;
  } cases[] = {{0, 0}, {79, 0}, {80, 0}, {155, 0}, {156, 1}, {80 + 76 * 3 + 10, 3}, {80 + 76 * 4, 4}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes b;
    b.Fill(80);
    for (int i = 0; i < 4; ++i) {
      const float axis[3] = {0, 0, 1};
      const float base[3] = {static_cast<float>(i), 0, 0};
      LigRecord(b, 1, axis, base);
    }
    b.Fill(16);
    b.data.resize(c.size);
    CPlantScene scene;
    ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", b), dir.Path("lig/p.dsp")));
    // Even an empty file counts as loaded: success means that the file was read, not that it held
    // organs.
    EXPECT_TRUE(scene.IsLoaded());
    EXPECT_FALSE(scene.HasTypes());
    EXPECT_EQ(scene.organCount, c.records);
    EXPECT_EQ(scene.groups.GetCount(), c.records > 0 ? 1 : 0);
    EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kOk);
  }
}

TEST(PlantScene, RecordFieldsSitAtTheirOffsets) {
  Bytes b;
  b.Fill(80);
  // The record in file order: type id, three head words, a 3 x 4 matrix row by row, the width
  // scale and two tail words, 16 + 48 + 4 + 8 = 76 bytes. The values all differ, so a shifted
  // field shows.
  b.I32(-12).I32(1).I32(2).I32(3);
  for (int k = 0; k < 12; ++k) b.F32(static_cast<float>(10 + k));
  b.F32(0.75f).I32(4).I32(5);
  std::istringstream in(b.Str());
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(in, "absent.dsp"));
  ASSERT_EQ(scene.groups.GetCount(), 1);
  const auto* group = static_cast<COrganGroup*>(scene.groups.GetHead()->data);
  const OrganRecord& r = *Instances(*group).at(0);
  EXPECT_EQ(r.typeId, -12);
  EXPECT_EQ(r.headWords[0], 1u);
  EXPECT_EQ(r.headWords[2], 3u);
  for (int row = 0; row < 3; ++row) {
    // Column 0 holds the axis (10, 14, 18) and column 3 the base (13, 17, 21); their sum is the
    // tip that the box must also take in.
    for (int col = 0; col < 4; ++col) EXPECT_EQ(r.M[row][col], static_cast<float>(10 + 4 * row + col));
  }
  EXPECT_EQ(r.widthScale, 0.75f);
  EXPECT_EQ(r.tailWords[0], 4u);
  EXPECT_EQ(r.tailWords[1], 5u);
  // Box: base (13, 17, 21) and tip base + axis (23, 31, 39).
  EXPECT_EQ(scene.box.minX, 13);
  EXPECT_EQ(scene.box.maxX, 23);
  EXPECT_EQ(scene.box.minY, 17);
  EXPECT_EQ(scene.box.maxY, 31);
  EXPECT_EQ(scene.box.minZ, 21);
  EXPECT_EQ(scene.box.maxZ, 39);
}

TEST(PlantScene, GroupsFollowTheFirstAppearanceOfEachType) {
  TempDir dir;
  const std::string lig = dir.Write("lig/p.lig", Lig({{7, {1, 0, 0}, {0, 0, 0}},
                                                       {2, {0, 1, 0}, {1, 0, 0}},
                                                       {7, {0, 0, 1}, {2, 0, 0}},
                                                       {5, {0, 0, 2}, {3, 0, 0}}}));
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(lig, dir.Path("lig/p.dsp")));
  EXPECT_EQ(GroupIds(scene), (std::vector<int32_t>{7, 2, 5}));
  EXPECT_EQ(scene.groupById.size(), 3u);
  const COrganGroup& seven = *scene.groupById.at(7);
  EXPECT_EQ(seven.instances.GetCount(), 2);
  const auto sevens = Instances(seven);
  EXPECT_EQ(sevens[0]->M[0][3], 0.0f);  // file order within the group
  EXPECT_EQ(sevens[1]->M[0][3], 2.0f);
  EXPECT_EQ(scene.groupById.at(2)->instances.GetCount(), 1);
  EXPECT_EQ(scene.groupById.at(5)->instances.GetCount(), 1);
  EXPECT_EQ(scene.box.minX, 0);
  EXPECT_EQ(scene.box.maxX, 3);
  EXPECT_EQ(scene.box.maxZ, 2);

  // A second Load without Clear appends, as the callers never do.
  ASSERT_TRUE(scene.Load(dir.Write("lig/q.lig", Lig({{5, {0, 0, 0}, {9, 0, 0}}, {8, {0, 0, 0}, {0, 0, 0}}})),
                         dir.Path("lig/q.dsp")));
  EXPECT_EQ(GroupIds(scene), (std::vector<int32_t>{7, 2, 5, 8}));
  EXPECT_EQ(scene.groupById.at(5)->instances.GetCount(), 2);
  EXPECT_EQ(scene.box.maxX, 9);
}

TEST(PlantScene, AFixedBoxIsLeftAlone) {
  TempDir dir;
  const std::string lig = dir.Write("lig/p.lig", Lig({{1, {1, 1, 1}, {5, 5, 5}}}));
  CPlantScene scene;
  scene.fixedBox = true;
  ASSERT_TRUE(scene.Load(lig, dir.Path("lig/p.dsp")));
  // With fixedBox set the box stays empty instead of taking in the organ from (5, 5, 5) to (6, 6,
  // 6).
  EXPECT_TRUE(scene.box.IsEmpty());
  scene.Clear();
  // Set has to come after Clear, which empties the box but leaves fixedBox on.
  scene.box.Set(-1, -2, -3, 1, 2, 3);
  ASSERT_TRUE(scene.Load(lig, dir.Path("lig/p.dsp")));
  EXPECT_EQ(scene.box.maxX, 1);
  EXPECT_EQ(scene.box.minZ, -3);
  EXPECT_TRUE(scene.fixedBox);
}

TEST(PlantScene, CountFacesUsesMeshPolygonsOrFivePrismFaces) {
  TempDir dir;
  dir.Write("smb/forty.smb", TriangleMesh(40));
  // A line gives the type id, a flag for a mesh, the mesh name and three numbers. The mesh is
  // looked up in the smb folder beside lig; with flag 0, as for type 2, the name need not lead to
  // a file.
  dir.Write("lig/p.dsp", "organtype 1 1 forty.smb 0 1 0\norgantype 2 0 none 1 0 0\n");
  std::vector<Organ> organs = {{1, {}, {}}, {2, {}, {}}, {1, {}, {}}, {2, {}, {}}, {2, {}, {}}};
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", Lig(organs)), dir.Path("lig/p.dsp")));
  ASSERT_TRUE(scene.HasTypes());
  EXPECT_EQ(scene.CountFaces(), 2 * 40 + 3 * 5);
  EXPECT_EQ(scene.faceCount, 95);

  // A type the dictionary lacks counts as the default prism.
  organs.push_back({9, {}, {}});
  // Load appends, so without Clear the six organs would join the five already there.
  scene.Clear();
  ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", Lig(organs)), dir.Path("lig/p.dsp")));
  EXPECT_EQ(scene.types.Find(9), nullptr);
  EXPECT_EQ(scene.CountFaces(), 100);
}

TEST(PlantScene, AMissingDictionaryStillLoadsTheRecords) {
  TempDir dir;
  // The dictionary itself can be read, but the mesh it names is absent, and that one failure
  // discards the whole dictionary.
  dir.Write("lig/p.dsp", "organtype 1 1 absent.smb 0 1 0\n");
  CPlantScene scene;
  ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", Lig({{1, {}, {}}})), dir.Path("lig/p.dsp")));
  EXPECT_FALSE(scene.HasTypes());
  EXPECT_EQ(scene.types.types.GetCount(), 0);
  EXPECT_EQ(scene.organCount, 1);
}

TEST(PlantScene, AMissingLigFileChangesNothing) {
  TempDir dir;
  dir.Write("lig/p.dsp", "organtype 1 0 x 0 1 0\n");
  CPlantScene scene;
  // Set by hand, so that a failed open which touched either value would show.
  scene.hasTypes = true;
  scene.organCount = 17;
  EXPECT_FALSE(scene.Load(dir.Path("lig/absent.lig"), dir.Path("lig/p.dsp")));
  EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kCannotOpen);
  EXPECT_TRUE(scene.HasTypes());
  EXPECT_FALSE(scene.IsLoaded());
  EXPECT_EQ(scene.organCount, 17);
  // lig/p.dsp exists and names a type, so zero types means that Load gave up before reading it.
  EXPECT_EQ(scene.types.types.GetCount(), 0);
  // A folder is not a plant file, nor a dictionary.
  EXPECT_FALSE(scene.Load(dir.Path("lig"), dir.Path("lig/p.dsp")));
  EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kCannotOpen);
  ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", Lig({{1, {}, {}}})), dir.Path("lig")));
  EXPECT_FALSE(scene.HasTypes());
}

TEST(PlantScene, ClearEmptiesEvenASceneWithoutRecords) {
  TempDir dir;
  dir.Write("lig/p.dsp", "organtype 1 0 x 0 1 0\n");
  CPlantScene scene;
  // A header alone gives no groups, yet there is a type to drop, so Clear cannot stop early when
  // it finds no records.
  ASSERT_TRUE(scene.Load(dir.Write("lig/p.lig", Lig({})), dir.Path("lig/p.dsp")));
  ASSERT_EQ(scene.types.types.GetCount(), 1);
  scene.box.Set(0, 0, 0, 1, 1, 1);
  scene.fixedBox = true;
  scene.Clear();
  EXPECT_FALSE(scene.IsLoaded());
  EXPECT_EQ(scene.types.types.GetCount(), 0);
  EXPECT_TRUE(scene.box.IsEmpty());
  EXPECT_TRUE(scene.HasTypes());  // kept, as are the counts and fixedBox
  EXPECT_TRUE(scene.fixedBox);
}

// A stream that claims `claimed` bytes and delivers `delivered` of them.
class ShortStream : public std::streambuf {
 public:
  // The get area must point into the bytes_ member, since delivered has been moved from.
  ShortStream(int64_t claimed, std::string delivered) : claimed_(claimed), bytes_(std::move(delivered)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 protected:
  // tellg arrives here as offset 0 from the current position, and a seek to the end counts from
  // claimed_; that is how the claimed size reaches FileSize.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const int64_t at = dir == std::ios_base::beg ? off : dir == std::ios_base::end ? claimed_ + off : Now() + off;
    return Seek(at);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return Seek(pos); }

 private:
  // Past the delivered bytes the position is only remembered.
  int64_t Now() const { return beyond_ >= 0 ? beyond_ : gptr() - eback(); }
  // Accepts 0 to claimed_ inclusive. With 840 claimed and 232 delivered, a seek to the end returns
  // 840, keeps it in beyond_ and leaves the get pointer at 232, so a read there finds the end of
  // the data. A seek back to 0 sets beyond_ to -1, and the get pointer gives the position again.
  pos_type Seek(int64_t at) {
    if (at < 0 || at > claimed_) return pos_type(off_type(-1));
    beyond_ = at > static_cast<int64_t>(bytes_.size()) ? at : -1;
    const int64_t inside = std::min<int64_t>(at, static_cast<int64_t>(bytes_.size()));
    setg(bytes_.data(), bytes_.data() + inside, bytes_.data() + bytes_.size());
    return pos_type(off_type(at));
  }
  int64_t claimed_;
  std::string bytes_;
  int64_t beyond_ = -1;
};

TEST(PlantScene, AFileShorterThanItsSizeFailsAndLeavesTheSceneAsItWas) {
  const std::string two = Lig({{1, {}, {}}, {2, {}, {}}}).Str();
  ShortStream buffer(80 + 76 * 10, two);
  std::istream in(&buffer);
  CPlantScene scene;
  EXPECT_FALSE(scene.Load(in, "absent.dsp"));
  EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kReadFailed);
  EXPECT_FALSE(scene.IsLoaded());
  EXPECT_EQ(scene.groups.GetCount(), 0);
  EXPECT_TRUE(scene.groupById.empty());
  EXPECT_TRUE(scene.box.IsEmpty());
}

TEST(PlantScene, SizesBeyondTwoGibibytesAreNeverMisreadAsSmallOnes) {
  // 2^32 + 80 + 2 * 76 bytes would be two records through a 32-bit size.
  const int64_t wraps = (int64_t{1} << 32) + 80 + 2 * 76;
  const std::string two = Lig({{1, {}, {}}, {2, {}, {}}}).Str();
  {
    ShortStream buffer(wraps, two);
    std::istream in(&buffer);
    EXPECT_EQ(CPlantScene::FileSize(in), wraps);
    CPlantScene scene;
    // In 64 bits this is 56512729 records, which organCount can hold, so Load starts reading and
    // runs out of data. Cut to 32 bits the size would be 232, and the two delivered records would
    // pass for a complete file.
    EXPECT_FALSE(scene.Load(in, "absent.dsp"));
    EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kReadFailed);
  }
  {
    // One record more than organCount can count is refused before reading.
    ShortStream buffer(80 + 76 * (int64_t{std::numeric_limits<int32_t>::max()} + 1), two);
    std::istream in(&buffer);
    CPlantScene scene;
    EXPECT_FALSE(scene.Load(in, "absent.dsp"));
    // kReadFailed here would mean that reading had begun, since the stream delivers just two
    // records.
    EXPECT_EQ(scene.lastStatus, ramulo::LoadStatus::kTooManyOrgans);
    EXPECT_FALSE(scene.IsLoaded());
  }
}

TEST(PlantScene, AGroupPerTypeIdCostsLittleBesideItsRecords) {
  // The same records, from one type id for all to one per record: what a
  // group adds must stay small, or a file of distinct ids takes many times
  // its size.
  constexpr int kRecords = 60000;
  // The record; its list node, with room for as many again in its group's last
  // block; block headers.
  constexpr std::size_t kPerRecord = 76 + 2 * 16 + 8;
  constexpr std::size_t kPerGroup = 200;           // the group, its index entry and list node
  constexpr std::size_t kReading = 512 * 1024;     // the read buffer
  // Runs from one group of 60000 to 60000 groups of one. At 64 per id the last group is partly
  // filled, hence the rounding up to 938 below.
  for (const int perType : {kRecords, 64, 3, 2, 1}) {
    Bytes b;
    b.Fill(80);
    const float axis[3] = {0, 0, 1};
    for (int i = 0; i < kRecords; ++i) {
      const float base[3] = {static_cast<float>(i % 100), static_cast<float>(i / 100), 0};
      LigRecord(b, 1000 + i / perType, axis, base);
    }
    std::istringstream in(b.Str());
    const std::size_t groups = (kRecords + perType - 1) / perType;
    CPlantScene scene;
    std::size_t peak = 0;
    {
      // The input is built before heap and the checks run after it is gone, so the peak is taken
      // over Load alone.
      PeakHeap heap;
      ASSERT_TRUE(scene.Load(in, "absent.dsp"));
      peak = heap.Peak();
    }
    ASSERT_EQ(scene.groups.GetCount(), static_cast<int32_t>(groups));
    ASSERT_EQ(scene.groupById.size(), groups);
    EXPECT_LE(peak, kPerRecord * kRecords + kPerGroup * groups + kReading)
        << perType << " records per type id: " << peak / kRecords << " bytes per record";
    // What the scene says it holds is what it took.
    EXPECT_LE(scene.RecordHeapBytes(), peak) << perType;
    // Every record is where its group lists it.
    int seen = 0;
    // Type ids rise with the file position, so going through group after group gives the records
    // in file order, and seen equals the i that wrote them.
    for (ListNode* g = scene.groups.GetHead(); g != nullptr; g = g->next) {
      const auto* group = static_cast<const COrganGroup*>(g->data);
      for (const OrganRecord* r : Instances(*group)) {
        ASSERT_EQ(r->typeId, group->typeId);
        ASSERT_EQ(r->M[0][3], static_cast<float>(seen % 100)) << perType;
        ++seen;
      }
    }
    EXPECT_EQ(seen, kRecords);
  }
}

TEST(PlantScene, ALoadAfterClearTakesTheRecordsMemoryBack) {
  // Playback clears and loads frame after frame: the records of the next
  // frame go where the last one's were, and only what is new is allocated.
  Bytes b;
  b.Fill(80);
  const float axis[3] = {0, 0, 1};
  const float base[3] = {1, 2, 3};
  for (int i = 0; i < 50000; ++i) LigRecord(b, i % 3, axis, base);
  std::istringstream first(b.Str());
  std::istringstream again(b.Str());
  CPlantScene scene;
  std::size_t firstPeak = 0;
  {
    PeakHeap heap;
    ASSERT_TRUE(scene.Load(first, "absent.dsp"));
    firstPeak = heap.Peak();
  }
  scene.Clear();
  PeakHeap heap;
  ASSERT_TRUE(scene.Load(again, "absent.dsp"));
  // The 50000 records alone take 3.8 million bytes. At the 116 bytes per record allowed in the
  // test above, the first peak is about 5.8 million and a quarter of it 1.45 million, too little
  // for a second set of records.
  EXPECT_LE(heap.Peak(), firstPeak / 4) << "of " << firstPeak;
  EXPECT_EQ(scene.organCount, 50000);
  ASSERT_EQ(scene.groups.GetCount(), 3);
  // Ids cycle through 0, 1 and 2, so type 0 has records 0, 3 and so on up to 49998, which makes
  // 16667.
  EXPECT_EQ(static_cast<const COrganGroup*>(scene.groups.GetHead()->data)->instances.GetCount(), 16667);
}

TEST(PlantScene, FileSizeKeepsTheReadPositionAndGivesZeroOnAFailedStream) {
  TempDir dir;
  const std::string path = dir.Write("big.lig", "");
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + 5);  // sparse
  std::ifstream file(path, std::ios::binary);
  file.seekg(3);
  EXPECT_EQ(CPlantScene::FileSize(file), (int64_t{1} << 32) + 5);
  EXPECT_EQ(file.tellg(), 3);

  std::istringstream failed("abc");
  failed.setstate(std::ios::failbit);
  // tellg gives -1 on a failed stream, and that must not come back as a size.
  EXPECT_EQ(CPlantScene::FileSize(failed), 0);
}

}  // namespace
}  // namespace scene_test
