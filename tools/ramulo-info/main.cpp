// ramulo-info FILE
// Prints what a .lig plant file (with the .dsp beside it) or an .ani
// animation list holds, as JSON.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "scene/animation_list.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace {

// Keys stay in the order they are written.
using Json = nlohmann::ordered_json;

// The double whose shortest text is the float's shortest text, so that the
// output shows 0.1 rather than 0.10000000149011612 and still reads back to
// the same float.
double Shortest(float v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  double d = static_cast<double>(v);
  std::from_chars(text, end, d);
  return d;
}

Json BoxJson(const BoundingBox& b) {
  Json box = Json::array();
  for (float v : {b.minX, b.maxX, b.minY, b.maxY, b.minZ, b.maxZ}) box.push_back(Shortest(v));
  return box;
}

// File names from Windows may carry their extension in capitals.
bool HasAniExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".ani";
}

const char* StatusText(LigStatus status) {
  switch (status) {
    case LigStatus::kCannotOpen:
      return "cannot open the file";
    case LigStatus::kTooManyOrgans:
      return "the file holds more organ records than the viewer can count (2147483647)";
    case LigStatus::kReadFailed:
      return "the file could not be read to its end";
    case LigStatus::kOutOfMemory:
      return "not enough memory to hold the plant";
    case LigStatus::kOk:
      break;
  }
  return "unknown failure";
}

int Animation(const std::string& path) {
  AnimationList list;
  if (!ReadAnimationList(path, &list)) {
    std::fprintf(stderr, "ramulo-info: %s: cannot open the file\n", path.c_str());
    return 1;
  }
  Json out;
  out["box"] = list.HasBox() ? BoxJson(list.Box()) : Json();
  out["frames"] = list.frameFiles;
  std::cout << out.dump(2) << '\n';
  return 0;
}

int Plant(const std::string& path) {
  CPlantScene scene;
  if (!scene.Load(path, DspPathFromLig(path))) {
    std::fprintf(stderr, "ramulo-info: %s: %s\n", path.c_str(), StatusText(scene.lastStatus));
    return 1;
  }
  Json out;
  out["organCount"] = scene.organCount;
  out["hasTypes"] = scene.HasTypes();
  out["faceCount"] = scene.HasTypes() ? Json(scene.CountFaces()) : Json();
  out["box"] = BoxJson(scene.box);
  Json groups = Json::array();
  for (const ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    groups.push_back({{"typeId", group->typeId}, {"count", group->instances.GetCount()}});
  }
  out["groups"] = groups;
  std::cout << out.dump(2) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ramulo-info FILE.lig|FILE.ani\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  return HasAniExtension(path) ? Animation(path) : Plant(path);
}
