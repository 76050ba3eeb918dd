// ramulo-export PLANT.lig -o PLANT.glb
// ramulo-export ANIM.ani -o DIR
// Converts a plant the viewer reads (the .lig with the .dsp and meshes
// beside it) to glTF 2.0 binary; an animation list gives one .glb per frame
// in DIR, named after the frame's file (frames of one name from different
// folders take their numbers too). Every organ keeps its placement (its
// record's columns, the cross directions times its width) and the five
// words of its record the viewer does not read. A record whose placement is
// not finite is left out, and said so; a plant that glTF's float32 cannot
// hold is not written. Files are written beside their place and renamed
// over it: a link there is replaced, never followed.
// Exit status: 0 when every file was written with every record, 1 when one
// could not be read or written, was refused or left records out, 2 for a
// wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "glb_writer.h"
#include "guarded_main.h"
#include "plant_export.h"
#include "scene/animation_list.h"
#include "scene/load_status.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace ramulo::export_tool {
namespace {

constexpr char kUsage[] =
    "usage: ramulo-export PLANT.lig -o PLANT.glb\n"
    "       ramulo-export ANIM.ani -o DIR      (one .glb per frame)\n";

// Exports the plant at lig to glb; list is the animation list it comes from,
// or "". False, after a message, when anything was not as asked.
bool Export(const std::string& lig, const std::string& glb, const std::string& list) {
  const std::string dsp = DspPathFromLig(lig);
  GlbFile file;
  {
    CPlantScene scene;
    if (!scene.Load(lig, dsp)) {
      std::fprintf(stderr, "ramulo-export: %s: %s\n", lig.c_str(), DescribeLoadStatus(scene.lastStatus));
      return false;
    }
    GlbPlant plant;
    std::string refusal;
    if (PlantOf(scene, &plant, &refusal)) {
      scene.Clear();
      file = LayOut(plant, "ramulo-export");
      refusal = file.Refusal();
    }
    if (!refusal.empty()) {
      std::fprintf(stderr, "ramulo-export: %s: not exported: %s\n", lig.c_str(), refusal.c_str());
      return false;
    }
  }
  std::vector<std::string> keep = {lig, dsp};
  if (!list.empty()) keep.push_back(list);
  std::string error;
  if (!WriteReplacing(glb, file, keep, &error)) {
    std::fprintf(stderr, "ramulo-export: %s\n", error.c_str());
    return false;
  }
  if (file.Dropped() > 0) {
    std::fprintf(stderr, "ramulo-export: %s: %zu of %zu records left out of %s: their placement is not finite\n",
                 lig.c_str(), file.Dropped(), file.Records(), glb.c_str());
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  std::string in, out;
  bool hasOut = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "-o" && k + 1 < argc) {
      out = argv[++k];
      hasOut = true;
    } else if (!arg.empty() && arg[0] != '-' && in.empty()) {
      in = argv[k];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (in.empty() || !hasOut) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (out.empty()) {
    std::fputs("ramulo-export: the output path is empty\n", stderr);
    return 2;
  }
  if (!HasAnimationExtension(in)) return Export(in, out, "") ? 0 : 1;
  AnimationList list;
  LoadStatus status = LoadStatus::kOk;
  if (!ReadAnimationList(in, &list, &status)) {
    std::fprintf(stderr, "ramulo-export: %s: %s\n", in.c_str(), DescribeLoadStatus(status));
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "ramulo-export: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  const FrameNames names(list.frameFiles);
  int failed = 0;
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i)
    failed += !Export(list.frameFiles[i], out + "/" + names[i], in);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace ramulo::export_tool

int main(int argc, char** argv) { return ramulo::GuardedMain("ramulo-export", ramulo::export_tool::Run, argc, argv); }
