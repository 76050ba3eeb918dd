// ramulo-info FILE
// Prints what a .lig plant file (with the .dsp beside it) or an .ani
// animation list holds, as JSON.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "guarded_main.h"
#include "scene/animation_list.h"
#include "scene/load_status.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace ramulo::info {
namespace {

// Keys stay in the order they are written.
using Json = nlohmann::ordered_json;

constexpr char kUsage[] =
    "usage: ramulo-info FILE.lig|FILE.ani\n"
    "Prints what a plant file (with the .dsp beside it) or an animation list\n"
    "holds, as JSON. Paths are bytes: in the JSON strings a byte that is not\n"
    "part of valid UTF-8 is written as the four characters \\xHH (two upper-case\n"
    "hex digits) and a backslash as two backslashes; every other character is\n"
    "itself. So a path maps back to its bytes exactly.\n";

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

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when its
// first byte starts none (stray continuation bytes, overlong forms,
// surrogates and values above U+10FFFF are not UTF-8).
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

// The text of a path for a JSON string, by the rule of kUsage.
std::string PathText(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(path.size());
  while (!path.empty()) {
    const std::size_t n = Utf8Length(path);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(path[0]);
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
      path.remove_prefix(1);
    } else {
      if (path[0] == '\\') text += '\\';
      text.append(path.substr(0, n));
      path.remove_prefix(n);
    }
  }
  return text;
}

// The frames are written one by one, so that a long list costs no more here
// than it does in the list itself.
int Animation(const std::string& path) {
  AnimationList list;
  LoadStatus status = LoadStatus::kOk;
  if (!ReadAnimationList(path, &list, &status)) {
    std::fprintf(stderr, "ramulo-info: %s: %s\n", path.c_str(), DescribeLoadStatus(status));
    return 1;
  }
  const Json box = list.HasBox() ? BoxJson(list.Box()) : Json();
  std::cout << "{\n  \"box\": " << box.dump() << ",\n  \"frames\": [";
  for (std::size_t i = 0; i < list.frameFiles.size(); ++i) {
    std::cout << (i == 0 ? "\n    " : ",\n    ") << Json(PathText(list.frameFiles[i])).dump();
  }
  std::cout << (list.frameFiles.empty() ? "]\n}\n" : "\n  ]\n}\n");
  return 0;
}

int Plant(const std::string& path) {
  CPlantScene scene;
  if (!scene.Load(path, DspPathFromLig(path))) {
    std::fprintf(stderr, "ramulo-info: %s: %s\n", path.c_str(), DescribeLoadStatus(scene.lastStatus));
    return 1;
  }
  Json out;
  out["organCount"] = scene.organCount;
  out["hasTypes"] = scene.HasTypes();
  out["faceCount"] = scene.HasTypes() ? Json(scene.CountFaces()) : Json();
  out["box"] = BoxJson(scene.box);
  // The groups are written one by one, as dump(2) would lay them out: a file
  // with a type id per record would otherwise cost a JSON object per record.
  std::string head = out.dump(2);
  head.erase(head.size() - 2);  // the closing "\n}"
  std::cout << head << ",\n  \"groups\": [";
  for (const ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    std::cout << (node == scene.groups.GetHead() ? "\n" : ",\n") << "    {\n      \"typeId\": " << group->typeId
              << ",\n      \"count\": " << group->instances.GetCount() << "\n    }";
  }
  std::cout << (scene.groups.GetHead() == nullptr ? "]\n}\n" : "\n  ]\n}\n");
  return 0;
}

}  // namespace

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string path = argv[1];
  const int code = HasAnimationExtension(path) ? Animation(path) : Plant(path);
  std::cout.flush();
  if (!std::cout) {
    std::fputs("ramulo-info: cannot write the output\n", stderr);
    return 1;
  }
  return code;
}

}  // namespace ramulo::info

int main(int argc, char** argv) { return ramulo::GuardedMain("ramulo-info", ramulo::info::Run, argc, argv); }
