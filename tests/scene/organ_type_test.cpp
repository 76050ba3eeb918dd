/*
 * Checks how a dictionary of organ types is loaded from a .dsp text and the mesh files it names.
 * The texts go into a lig folder and the meshes into smb beside it, since mesh paths are derived
 * from the path of the .dsp file. Types and TypeIds walk the list, which holds every accepted line
 * in file order, whereas Find goes through an index that holds each id once. Further tests cover
 * failed loads, the sharing of one mesh between types, and number parsing under another locale.
 * Sharing is checked both by heap use, through LoadMeasured, and by comparing storage addresses.
 */
#include "scene/organ_type.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "viewer_files.h"

namespace scene_test {

using namespace test_support;
namespace {

// Repeated ids appear as often as they were accepted, which byId cannot show.
std::vector<int32_t> TypeIds(const COrganTypeDict& dict) {
  std::vector<int32_t> ids;
  for (ListNode* node = dict.types.GetHead(); node != nullptr; node = node->next) {
    ids.push_back(static_cast<COrganType*>(node->data)->typeId);
  }
  return ids;
}

// Only the lines with ids 3, 4, 3 and 8 are accepted. The rest fail on one point each or more: the
// keyword must match exactly, in lower case; the second number must be 0 or 1, so 5 is dropped;
// three colour numbers must follow, so 6, 7, 10 and 11 are dropped; and nan, inf and hexadecimal
// forms are not numbers, which drops 13 and 14. Words after the sixth value are ignored, as the
// line with id 4 shows, and signs and exponents are accepted, as the line with id 8 shows.
const char kSkipRules[] =
    "# organ types of a test plant\n"
    "organtype 3 1 leaf3.smb 0.1 0.8 0.2\n"
    " # a blank first: its first word is '#', so the line is ignored\n"
    "ORGANTYPE 9 0 x 1 1 1\n"
    "organtype 4 0 missing.smb 0.5 0.25 0.125 words after # the six\n"
    "organtype 5 2 x 1 1 1\n"
    "organtype 6 0 x 1 1\n"
    "organtype 7 0 x red 1 1\n"
    "organtype 10 0 x 1 # 1\n"
    "organtype 11 1\n"
    "organtype 13 0 x nan 1 1\n"
    "organtype 14 0 x 1 0x1p1 inf\n"
    "\n"
    "   \t\n"
    "organtype 3 1 stem.smb 1 0 0\n"
    "organtype +8 0 x -0.5 +1 2.5e-1\n"
    "organtypes 12 0 x 1 1 1\n";

TEST(OrganTypeDict, SkipRulesAndDuplicateIds) {
  for (const char* lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd[0] == '\r' ? "CRLF" : "LF");
    TempDir dir;
    dir.Write("smb/leaf3.smb", TriangleMesh(2));
    dir.Write("smb/stem.smb", TriangleMesh(6));
    std::string text = kSkipRules;
    if (lineEnd[0] == '\r') {
      std::string crlf;
      // Each line feed becomes a carriage return and line feed; the results below must be the same
      // for both forms.
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = crlf;
    }
    COrganTypeDict dict;
    ASSERT_TRUE(dict.Load(dir.Write("lig/plant.dsp", text)));

    EXPECT_EQ(TypeIds(dict), (std::vector<int32_t>{3, 4, 3, 8}));
    // Four types but three ids, because 3 occurs twice.
    EXPECT_EQ(dict.byId.size(), 3u);
    for (int32_t ignored : {5, 6, 7, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(dict.Find(ignored), nullptr) << ignored;

    const COrganType* three = dict.Find(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three, dict.types.GetHead()->data);  // the first line with id 3
    EXPECT_TRUE(three->hasMesh);
    EXPECT_EQ(three->mesh.polygonCount, 2);
    EXPECT_FLOAT_EQ(three->colour[1], 0.8f);
    // The list runs 3, 4, 3, 8, so the third node is the repeated id, reachable only through the
    // list.
    const auto* second = static_cast<COrganType*>(dict.types.GetHead()->next->next->data);
    EXPECT_EQ(second->mesh.polygonCount, 6);  // the duplicate's mesh is read too

    const COrganType* four = dict.Find(4);
    ASSERT_NE(four, nullptr);
    // The second number was 0, so no mesh is wanted and the absence of missing.smb does not fail
    // the load.
    EXPECT_FALSE(four->hasMesh);
    EXPECT_EQ(four->mesh.polygonCount, 0);
    EXPECT_EQ(four->colour[2], 0.125f);

    const COrganType* eight = dict.Find(8);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->colour[0], -0.5f);
    EXPECT_EQ(eight->colour[1], 1.0f);
    EXPECT_EQ(eight->colour[2], 0.25f);
  }
}

TEST(OrganTypeDict, EmptyOrCommentOnlyFilesGiveAnEmptyDictionary) {
  TempDir dir;
  for (const char* text : {"", "# only a remark\n#\n", "\n\n"}) {
    COrganTypeDict dict;
    // A file without any organ type still loads successfully, unlike one that cannot be opened.
    EXPECT_TRUE(dict.Load(dir.Write("lig/a.dsp", text)));
    EXPECT_EQ(dict.types.GetCount(), 0);
    EXPECT_EQ(dict.Find(0), nullptr);
  }
}

TEST(OrganTypeDict, AMeshThatCannotBeReadDiscardsTheWholeDictionary) {
  TempDir dir;
  dir.Write("smb/good.smb", TriangleMesh(1));
  Bytes truncated = TriangleMesh(3);
  // One byte short is enough to make the last vertex incomplete.
  truncated.data.resize(truncated.data.size() - 1);
  dir.Write("smb/short.smb", truncated);
  const std::string earlier = dir.Write("lig/earlier.dsp", "organtype 1 1 good.smb 1 1 1\n");

  struct Case {
    const char* name;
    // The cases with two lines reach the same file under a second spelling, so that sharing is
    // exercised too: a failed reading must not pass for a usable one, and a successful one must
    // not hide a later failure.
    const char* lastLine;
  } cases[] = {{"missing", "organtype 3 1 absent.smb 1 1 1\n"},
               {"truncated", "organtype 3 1 short.smb 1 1 1\n"},
               {"truncated twice", "organtype 3 1 short.smb 1 1 1\norgantype 5 1 ./short.smb 1 1 1\n"},
               {"missing after a shared one", "organtype 5 1 ./good.smb 1 1 1\norgantype 3 1 absent.smb 1 1 1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COrganTypeDict dict;
    // Something is loaded beforehand to show that the failure discards earlier types as well, not
    // just those of the failing file; id 1 must be gone afterwards.
    ASSERT_TRUE(dict.Load(earlier));
    const std::string dsp =
        dir.Write("lig/plant.dsp", std::string("organtype 2 0 absent.smb 0 1 0\norgantype 4 1 good.smb 1 0 0\n") +
                                       c.lastLine);
    EXPECT_FALSE(dict.Load(dsp));
    EXPECT_EQ(dict.types.GetCount(), 0);
    EXPECT_TRUE(dict.byId.empty());
    EXPECT_EQ(dict.Find(1), nullptr);
  }
}

TEST(OrganTypeDict, AMissingDspFileLeavesTheDictionaryAsItWas) {
  TempDir dir;
  COrganTypeDict dict;
  ASSERT_TRUE(dict.Load(dir.Write("lig/a.dsp", "organtype 1 0 x 1 1 1\n")));
  // A .dsp file that cannot be opened changes nothing, whereas a mesh that cannot be read empties
  // the dictionary.
  EXPECT_FALSE(dict.Load(dir.Path("lig/absent.dsp")));
  EXPECT_EQ(TypeIds(dict), (std::vector<int32_t>{1}));
  // Load adds to what is held; Clear empties both indexes.
  ASSERT_TRUE(dict.Load(dir.Write("lig/b.dsp", "organtype 1 0 x 0 0 0\norgantype 2 0 x 0 0 0\n")));
  EXPECT_EQ(TypeIds(dict), (std::vector<int32_t>{1, 1, 2}));
  // The first type with an id also wins across loads: id 1 keeps its colour of 1 although the
  // second file gives it 0.
  EXPECT_EQ(dict.Find(1)->colour[0], 1.0f);
  dict.Clear();
  EXPECT_EQ(dict.types.GetCount(), 0);
  EXPECT_TRUE(dict.byId.empty());
}

TEST(OrganTypeDict, MeshNamesWithBackslashesReachIntoSubfoldersOfSmb) {
  TempDir dir;
  dir.Write("smb/organs/leaf.smb", TriangleMesh(5));
  COrganTypeDict dict;
  ASSERT_TRUE(dict.Load(dir.Write("lig/a.dsp", "organtype 2 1 organs\\leaf.smb 0 1 0\n")));
  EXPECT_EQ(dict.Find(2)->mesh.polygonCount, 5);
}

std::vector<const COrganType*> Types(const COrganTypeDict& dict) {
  std::vector<const COrganType*> types;
  for (ListNode* node = dict.types.GetHead(); node != nullptr; node = node->next) {
    types.push_back(static_cast<const COrganType*>(node->data));
  }
  return types;
}

// What a dictionary holds once loaded, measured across the load.
struct Measured {
  std::size_t peak = 0;
  std::ptrdiff_t held = 0;
};

// The caller owns both the dictionary and the path, so what the dictionary keeps is still counted
// in held when Load has returned, and building the path is not counted.
Measured LoadMeasured(COrganTypeDict* dict, const std::string& dsp) {
  Measured m;
  PeakHeap heap;
  EXPECT_TRUE(dict->Load(dsp));
  m.peak = heap.Peak();
  m.held = heap.Now();
  return m;
}

// A dictionary whose lines all name one mesh, under spellings of its path
// that lead to the same file, holds that mesh once: each further line costs
// its organ type, not another reading of the mesh.
TEST(OrganTypeDict, LinesNamingOneMeshFileShareOneReadingOfIt) {
  TempDir dir;
  const Bytes mesh = TriangleMesh(1000);
  dir.Write("smb/leaf.smb", mesh);
  // This write also creates the organs folder, without which the spellings that go through
  // organs/.. would not resolve on Linux.
  dir.Write("smb/organs/stem.smb", TriangleMesh(6));
  COrganTypeDict one;
  const Measured single = LoadMeasured(&one, dir.Write("lig/one.dsp", "organtype 1 1 leaf.smb 0 1 0\n"));
  // Makes sure that the baseline really contains a mesh; otherwise the comparisons below would
  // prove nothing.
  ASSERT_GT(single.held, static_cast<std::ptrdiff_t>(mesh.data.size()));

  constexpr int kLines = 300;
  const char* spellings[] = {"leaf.smb", "./leaf.smb", "organs/../leaf.smb", "organs\\..\\.\\leaf.smb"};
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    // The id cycles through 7 values and the spelling through 4, so both ids and spellings recur
    // in changing combinations over the 300 lines.
    text += "organtype " + std::to_string(i % 7) + " 1 " + spellings[i % 4] + " 0 1 0\n";
  }
  COrganTypeDict many;
  const Measured all = LoadMeasured(&many, dir.Write("lig/many.dsp", text));
  const std::vector<const COrganType*> types = Types(many);
  ASSERT_EQ(types.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(many.byId.size(), 7u);
  // Each line's organ type, its list node and the names of the paths are a
  // few hundred bytes; a second reading of the mesh would be 80 kB.
  EXPECT_LE(all.held, single.held + kLines * 256) << all.held << " against " << single.held;
  EXPECT_LE(all.peak, single.peak + kLines * 256) << all.peak << " against " << single.peak;

  const COrganType* first = types[0];
  int sharing = 0;
  for (const COrganType* type : types) {
    ASSERT_TRUE(type->hasMesh);
    ASSERT_EQ(type->mesh.polygonCount, 1000);
    ASSERT_EQ(type->mesh.vertexCount, 3);
    // Equal contents would not prove sharing, so the addresses of the storage are compared; each
    // type that matches the first adds one.
    sharing += type->mesh.polygons.data() == first->mesh.polygons.data() &&
               type->mesh.vertices.data() == first->mesh.vertices.data();
  }
  EXPECT_EQ(sharing, kLines);

  // The shared reading lives as long as any holder: a copy of one type's mesh
  // outlives the dictionary, and the last holder frees it.
  {
    PeakHeap heap;
    // The copy has to be taken before Clear, which destroys the types that first and the other
    // pointers lead to.
    CSymbolMesh kept = first->mesh;
    many.Clear();
    ASSERT_EQ(kept.polygons.size(), 1000u);
    EXPECT_EQ(kept.polygons[999].corners[2].vertexIndex, 2);
    EXPECT_EQ(kept.vertices[2].position[2], 25.0f);
    // Counting began with the dictionary already loaded, so freeing its types takes the total
    // below the start.
    EXPECT_LT(heap.Now(), 0);
    EXPECT_GT(-heap.Now(), all.held - single.held);  // the types went, the mesh stayed
    // Assigning an empty mesh drops the last holder. Nearly all that the load had kept must then
    // be returned, with 64 bytes of slack.
    kept = CSymbolMesh();
    EXPECT_LE(heap.Now(), -all.held + 64);
  }
}

// Different files stay different meshes, also when they are named
// alternately; an id that repeats keeps its own line's mesh.
TEST(OrganTypeDict, DifferentMeshFilesGiveDifferentMeshes) {
  TempDir dir;
  dir.Write("smb/leaf.smb", TriangleMesh(2));
  dir.Write("smb/stem.smb", TriangleMesh(6));
  dir.Write("smb/copy.smb", TriangleMesh(2));  // the same bytes in another file
  COrganTypeDict dict;
  ASSERT_TRUE(dict.Load(dir.Write("lig/plant.dsp",
                                  "organtype 1 1 leaf.smb 1 0 0\n"
                                  "organtype 2 1 stem.smb 0 1 0\n"
                                  "organtype 1 1 stem.smb 0 0 1\n"
                                  "organtype 3 1 copy.smb 1 1 0\n"
                                  "organtype 4 0 leaf.smb 0 1 1\n"
                                  "organtype 5 1 leaf.smb 1 0 1\n")));
  std::vector<const COrganType*> types = Types(dict);
  ASSERT_EQ(types.size(), 6u);
  struct Expect {
    int32_t typeId;
    int32_t polygons;
    float red;
  } expected[] = {{1, 2, 1}, {2, 6, 0}, {1, 6, 0}, {3, 2, 1}, {4, 0, 0}, {5, 2, 1}};
  for (std::size_t i = 0; i < 6; ++i) {
    const COrganType* type = types[i];
    EXPECT_EQ(type->typeId, expected[i].typeId) << i;
    EXPECT_EQ(type->mesh.polygonCount, expected[i].polygons) << i;
    EXPECT_EQ(type->mesh.polygons.size(), static_cast<std::size_t>(expected[i].polygons)) << i;
    EXPECT_EQ(type->colour[0], expected[i].red) << i;
  }
  EXPECT_EQ(dict.Find(1), types[0]);
  EXPECT_EQ(types[1]->mesh.polygons.data(), types[2]->mesh.polygons.data());
  EXPECT_EQ(types[0]->mesh.polygons.data(), types[5]->mesh.polygons.data());
  // copy.smb holds the same bytes as leaf.smb, but sharing goes by file and not by content.
  EXPECT_NE(types[0]->mesh.polygons.data(), types[3]->mesh.polygons.data());
  EXPECT_NE(types[0]->mesh.vertices.data(), types[1]->mesh.vertices.data());
  EXPECT_TRUE(types[4]->mesh.vertices.empty());

  // A second load reads the files again: sharing lasts one load.
  ASSERT_TRUE(dict.Load(dir.Path("lig/plant.dsp")));
  types = Types(dict);
  ASSERT_EQ(types.size(), 12u);
  // The types of the first load are still held, so their storage cannot have been reused and a
  // different address does mean a new reading.
  EXPECT_NE(types[6]->mesh.polygons.data(), types[0]->mesh.polygons.data());
  EXPECT_EQ(types[6]->mesh.polygonCount, 2);
}

// A global locale that writes and reads numbers with a decimal comma.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(OrganTypeDict, NumbersReadTheSameUnderADecimalCommaLocale) {
  // A stream takes the global locale when it is constructed, so this must come before the stream
  // below. The locale owns the new facet and deletes it.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  std::istringstream in("organtype 1 0 x 0.5 0.25 1.5\n");
  COrganTypeDict dict;
  const bool ok = dict.Load(in, "lig/a.dsp");
  // Restored before any assertion, since a failing ASSERT returns at once and would leave the
  // comma in force for later tests.
  std::locale::global(previous);
  ASSERT_TRUE(ok);
  ASSERT_NE(dict.Find(1), nullptr);
  EXPECT_EQ(dict.Find(1)->colour[0], 0.5f);
  EXPECT_EQ(dict.Find(1)->colour[1], 0.25f);
  EXPECT_EQ(dict.Find(1)->colour[2], 1.5f);
}

}  // namespace
}  // namespace scene_test
