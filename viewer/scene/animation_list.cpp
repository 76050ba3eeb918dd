#include "scene/animation_list.h"

#include <fstream>
#include <istream>

#include "scene/file_access.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "scene/text_fields.h"

BoundingBox AnimationList::Box() const {
  BoundingBox b;
  if (HasBox()) b.Set(header[0], header[1], header[2], header[3], header[4], header[5]);
  return b;
}

bool ReadAnimationList(const std::string& aniPath, AnimationList* list) {
  std::ifstream in;
  if (!scene_detail::OpenForReading(aniPath, std::ios::in, &in)) return false;
  ParseAnimationList(in, FramePrefix(aniPath), list);
  return true;
}

void ParseAnimationList(std::istream& in, const std::string& prefix, AnimationList* list) {
  *list = AnimationList{};
  enum class State { kHeader, kCount, kNames };
  State state = State::kHeader;
  std::string line;
  while (std::getline(in, line)) {
    scene_detail::DropCarriageReturn(&line);
    if (!line.empty() && line[0] == '#') continue;
    switch (state) {
      case State::kHeader: {
        list->headerLineSeen = true;
        const std::vector<std::string_view> words = scene_detail::SplitWords(line);
        for (std::size_t k = 0; k < 6 && k < words.size(); ++k) {
          if (!scene_detail::ParseFloat(words[k], &list->header[k])) break;
          ++list->headerValues;
        }
        state = State::kCount;
        break;
      }
      case State::kCount:
        state = State::kNames;
        break;
      case State::kNames:
        list->frameFiles.push_back(FramePath(prefix, std::string(scene_detail::FirstWord(line))));
        break;
    }
  }
}

bool ApplyAnimationBox(const AnimationList& list, BoundingBox* animBox, CPlantScene* scene) {
  if (!list.HasBox()) return false;
  *animBox = list.Box();
  scene->box = *animBox;
  scene->fixedBox = true;
  return true;
}
