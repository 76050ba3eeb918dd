/*
 * Turns the text of an animation list into frame paths and an optional box. ReadAnimationList
 * loads the whole file, ParseAnimationList walks its lines twice, once to size the memory and once
 * to store, and FrameList keeps the names in one buffer with the end offset of each. A full path
 * exists only when operator[] joins prefix and name. ApplyAnimationBox is a separate, later step
 * that copies a complete header into the scene.
 */
#include "scene/animation_list.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "scene/file_access.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"
#include "scene/text_fields.h"

namespace ramulo {

FrameList::FrameList(const std::string& prefix) : prefix_(NativePath(prefix)) {}

std::string FrameList::operator[](std::size_t i) const {
  const std::string_view name = Name(i);
  std::string path;
  path.reserve(prefix_.size() + name.size());
  path.append(prefix_).append(name);
  return path;
}

std::string_view FrameList::Name(std::size_t i) const {
  // A name starts where the one before it ends. With "a.ram" and "bc.ram" stored, ends_ is {5,
  // 11}, so Name(1) is the 6 bytes from offset 5. The view points into names_, so a later Add or
  // clear may invalidate it.
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(names_).substr(begin, ends_[i] - begin);
}

void FrameList::clear() {
  names_.clear();
  ends_.clear();
}

bool FrameList::Add(std::string_view name) {
  if (ends_.size() >= kMaxFrames || name.size() > kMaxNameBytes - names_.size()) return false;
  // The end is pushed before the bytes so that a throw from either step leaves both containers
  // matched: the catch takes the end back. It is computed from name as given, so NativePath has to
  // return the same number of bytes.
  ends_.push_back(static_cast<uint32_t>(names_.size() + name.size()));
  try {
    names_.append(NativePath(std::string(name)));
  } catch (...) {
    ends_.pop_back();
    throw;
  }
  return true;
}

void FrameList::Reserve(std::size_t frames, std::size_t nameBytes) {
  ends_.reserve(ends_.size() + std::min(frames, kMaxFrames - ends_.size()));
  names_.reserve(names_.size() + std::min(nameBytes, kMaxNameBytes - names_.size()));
}

void FrameList::ShrinkToFit() {
  names_.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::size_t FrameList::HeapBytes() const {
  // A string's own buffer holds this many characters before it takes memory.
  const std::size_t inPlace = std::string().capacity();
  // The extra byte is the terminating null, which capacity() leaves out.
  const auto heap = [inPlace](const std::string& s) { return s.capacity() > inPlace ? s.capacity() + 1 : 0; };
  return heap(prefix_) + heap(names_) + ends_.capacity() * sizeof(uint32_t);
}

BoundingBox AnimationList::Box() const {
  BoundingBox b;
  if (HasBox()) b.Set(header[0], header[1], header[2], header[3], header[4], header[5]);
  return b;
}

namespace {

// Calls take(line) for every line of text as a line-by-line read gives them:
// lines end at '\n', and text after the last '\n' is a last line unless it
// is empty. Stops, returning false, when take does.
template <typename Take>
bool ForEachLine(std::string_view text, Take take) {
  while (!text.empty()) {
    // Text "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // Windows line ends
    if (!take(line)) return false;
  }
  return true;
}

}  // namespace

bool ParseAnimationList(std::string_view text, const std::string& prefix, AnimationList* list) {
  *list = AnimationList{};
  list->frameFiles = FrameList(prefix);
  enum class State { kHeader, kCount, kNames };

  // A first pass counts the frames and their name bytes, so that the list
  // takes its memory once, at its final size.
  std::size_t frames = 0;
  std::size_t nameBytes = 0;
  State state = State::kHeader;
  // Has to step through the states as the second pass does, or the reservation is off.
  ForEachLine(text, [&](std::string_view line) {
    if (!line.empty() && line[0] == '#') return true;
    if (state == State::kNames) {
      ++frames;
      nameBytes += detail::FirstWord(line).size();
    } else {
      state = state == State::kHeader ? State::kCount : State::kNames;
    }
    return true;
  });
  list->frameFiles.Reserve(frames, nameBytes);

  state = State::kHeader;
  return ForEachLine(text, [&](std::string_view line) {
    if (!line.empty() && line[0] == '#') return true;
    switch (state) {
      case State::kHeader: {
        list->headerLineSeen = true;
        const std::vector<std::string_view> words = detail::SplitWords(line, 6);
        // A header "0 0 0 10 x 5" stops at x with headerValues 4, so HasBox() is false and no box
        // is set.
        for (std::size_t k = 0; k < 6 && k < words.size(); ++k) {
          if (!detail::ParseFloat(words[k], &list->header[k])) break;
          ++list->headerValues;
        }
        state = State::kCount;
        return true;
      }
      case State::kCount:
        state = State::kNames;
        return true;
      case State::kNames:
        // A full list returns false here, which ends the walk and becomes the result of the parse.
        return list->frameFiles.Add(detail::FirstWord(line));
    }
    return true;
  });
}

bool ReadAnimationList(const std::string& aniPath, AnimationList* list, LoadStatus* status) {
  LoadStatus outcome = LoadStatus::kOk;
  try {
    detail::InputFile file;
    std::string text;
    // Parsed into a local so that the caller's list is replaced only after everything succeeded.
    AnimationList read;
    if (!file.Open(aniPath)) {
      outcome = LoadStatus::kCannotOpen;
    } else if (!file.ReadAll(&text)) {
      outcome = LoadStatus::kReadFailed;
    } else if (!ParseAnimationList(text, FramePrefix(aniPath), &read)) {
      outcome = LoadStatus::kTooManyFrames;
    } else {
      *list = std::move(read);
    }
  } catch (const std::bad_alloc&) {
    outcome = LoadStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    // A string asked to grow past max_size() throws length_error instead of bad_alloc.
    outcome = LoadStatus::kOutOfMemory;
  }
  if (status != nullptr) *status = outcome;
  return outcome == LoadStatus::kOk;
}

bool ApplyAnimationBox(const AnimationList& list, BoundingBox* animBox, CPlantScene* scene) {
  if (!list.HasBox()) return false;
  *animBox = list.Box();
  scene->box = *animBox;
  scene->fixedBox = true;
  return true;
}

}  // namespace ramulo
