// ramulo-export PLANT.lig -o PLANT.glb
// ramulo-export ANIM.ani -o DIR
// Converts a plant the viewer reads (the .lig with the .dsp and meshes
// beside it) to glTF 2.0 binary; an animation list gives one .glb per frame
// in DIR, named after the frame's file. Every organ keeps its placement (its
// record's columns, the cross directions times its width) and the five
// words of its record the viewer does not read.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "glb_writer.h"
#include "guarded_main.h"
#include "scene/animation_list.h"
#include "scene/load_status.h"
#include "scene/organ_type.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace ramulo::export_tool {
namespace {

constexpr char kUsage[] =
    "usage: ramulo-export PLANT.lig -o PLANT.glb\n"
    "       ramulo-export ANIM.ani -o DIR      (one .glb per frame)\n";

// The organ types of a loaded scene, with their instances in file order.
std::vector<GlbType> TypesOf(const CPlantScene& scene) {
  std::vector<GlbType> types;
  for (const ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    GlbType t;
    t.typeId = group->typeId;
    // With no dictionary loaded, type is null, and the organ keeps the white of GlbType's default
    // colour and takes the prism below.
    const COrganType* type = scene.HasTypes() ? scene.types.Find(group->typeId) : nullptr;
    if (type) {
      for (int k = 0; k < 3; ++k) t.colour[static_cast<std::size_t>(k)] = type->colour[k];
    }
    // A type can be listed with a colour and no mesh; it then keeps that colour on the prism.
    if (type && type->hasMesh) {
      // Vertices are copied in order with none left out, so the polygons' vertex indices stay
      // valid without remapping.
      for (const MeshVertex& v : type->mesh.vertices) {
        t.mesh.positions.push_back({v.position[0], v.position[1], v.position[2]});
        t.mesh.normals.push_back({v.normal[0], v.normal[1], v.normal[2]});
      }
      for (const MeshPolygon& p : type->mesh.polygons) {
        std::vector<std::uint32_t> corners;
        // A corner whose index has no vertex is dropped here, so a polygon can end up with fewer
        // corners than it had in the file.
        for (const PolygonCorner& c : p.corners)
          if (type->mesh.Vertex(c.vertexIndex)) corners.push_back(static_cast<std::uint32_t>(c.vertexIndex));
        t.mesh.polygons.push_back(std::move(corners));
      }
    } else {
      t.mesh = Prism();
    }
    for (const ListNode* r = group->instances.GetHead(); r != nullptr; r = r->next) {
      const auto* record = static_cast<const OrganRecord*>(r->data);
      GlbInstance in;
      // Only columns 1 and 2, the cross directions, take the width; the axis and the base point
      // pass unchanged. With widthScale 0.5 a cross column (0, 2, 0) becomes (0, 1, 0).
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
          in.m[row][col] = record->M[row][col] * (col == 1 || col == 2 ? record->widthScale : 1.0f);
      // The order is fixed: words 0 to 2 come from the head of the record, 3 and 4 from its tail.
      in.words = {record->headWords[0], record->headWords[1], record->headWords[2], record->tailWords[0],
                  record->tailWords[1]};
      t.instances.push_back(in);
    }
    types.push_back(std::move(t));
  }
  return types;
}

// The flush is part of the test because a small file may sit in the stream's buffer until then; a
// full disk would otherwise show only in the destructor, which reports nothing.
bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
    std::fprintf(stderr, "ramulo-export: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The output is opened only after the plant has loaded and been converted, so a plant that cannot
// be read leaves an existing .glb untouched.
bool Export(const std::string& lig, const std::string& glb) {
  CPlantScene scene;
  if (!scene.Load(lig, DspPathFromLig(lig))) {
    std::fprintf(stderr, "ramulo-export: %s: %s\n", lig.c_str(), DescribeLoadStatus(scene.lastStatus));
    return false;
  }
  return Write(glb, GlbBytes(TypesOf(scene), "ramulo-export"));
}

// Returns 0 when everything was written, 1 when reading or writing failed and 2 for a bad command
// line.
int Run(int argc, char** argv) {
  std::string in, out;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // An -o with nothing after it fails this test and, starting with a dash, the next one too, so
    // it ends in the usage text. A repeated -o replaces the earlier one.
    if (arg == "-o" && k + 1 < argc) {
      out = argv[++k];
    } else if (!arg.empty() && arg[0] != '-' && in.empty()) {
      in = argv[k];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (in.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The input's extension alone decides whether the output names a file or a folder.
  if (!HasAnimationExtension(in)) return Export(in, out) ? 0 : 1;
  AnimationList list;
  LoadStatus status = LoadStatus::kOk;
  if (!ReadAnimationList(in, &list, &status)) {
    std::fprintf(stderr, "ramulo-export: %s: %s\n", in.c_str(), DescribeLoadStatus(status));
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  // The error code is tested rather than the return value, which is also false when the folder
  // already exists.
  if (ec) {
    std::fprintf(stderr, "ramulo-export: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  int failed = 0;
  // A frame that fails is counted and the rest are still converted; one failure is enough for exit
  // code 1.
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i) {
    // A frame file "day01.lig" becomes "day01.glb"; a first frame with an empty stem becomes
    // "frame_1.glb".
    std::string name = std::filesystem::path(list.frameFiles.Name(i)).stem().string();
    if (name.empty()) name = "frame_" + std::to_string(i + 1);
    failed += !Export(list.frameFiles[i], out + "/" + name + ".glb");
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace ramulo::export_tool

int main(int argc, char** argv) { return ramulo::GuardedMain("ramulo-export", ramulo::export_tool::Run, argc, argv); }
