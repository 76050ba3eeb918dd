/*
 * Copies a loaded scene into plain arrays that hold no pointer back to it, so a caller can clear
 * the scene before the plant is laid out. For an animation it also sorts the frames by stem once
 * and makes each output name from that order on request. The finished file goes to disk through a
 * temporary neighbour that takes the final name by a rename. These three parts share no state;
 * they meet only in the caller.
 */
#include "plant_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "scene/animation_list.h"
#include "scene/organ_type.h"
#include "scene/path_rules.h"
#include "scene/plant_scene.h"

namespace ramulo::export_tool {

bool PlantOf(const CPlantScene& scene, GlbPlant* plant, std::string* refusal) {
  *plant = GlbPlant{};
  *refusal = TooManyTypes(static_cast<std::size_t>(scene.groups.GetCount()));
  if (!refusal->empty()) return false;
  plant->types.reserve(static_cast<std::size_t>(scene.groups.GetCount()));
  // One GlbMesh per mesh reading: the dictionary's types that name one file
  // share its arrays.
  std::map<std::pair<const void*, const void*>, std::size_t> meshOf;
  // The largest value means no prism yet: it is added at the first type that needs it, and later
  // ones reuse its index.
  std::size_t prism = std::numeric_limits<std::size_t>::max();
  for (const ListNode* node = scene.groups.GetHead(); node != nullptr; node = node->next) {
    const auto* group = static_cast<const COrganGroup*>(node->data);
    GlbType t;
    t.typeId = group->typeId;
    // A type the dictionary lacks keeps GlbType's white and draws the prism.
    const COrganType* type = scene.HasTypes() ? scene.types.Find(group->typeId) : nullptr;
    if (type) {
      for (std::size_t k = 0; k < 3; ++k) t.colour[k] = type->colour[k];
    }
    if (type && type->hasMesh) {
      const CSymbolMesh& mesh = type->mesh;
      // The array addresses identify a reading, which holds because the scene stays loaded
      // throughout. The size passed here is the index the new mesh gets when it is pushed below.
      const auto [it, fresh] = meshOf.try_emplace({mesh.vertices.data(), mesh.polygons.data()}, plant->meshes.size());
      if (fresh) {
        GlbMesh m;
        m.positions.reserve(mesh.vertices.size());
        for (const MeshVertex& v : mesh.vertices) m.positions.push_back({v.position[0], v.position[1], v.position[2]});
        m.polygons.reserve(mesh.polygons.size());
        for (const MeshPolygon& p : mesh.polygons) {
          std::vector<std::uint32_t> corners;
          // Corners whose index finds no vertex are skipped, so a polygon can end up with fewer
          // corners, or none, and is still kept.
          for (const PolygonCorner& c : p.corners)
            if (mesh.Vertex(c.vertexIndex)) corners.push_back(static_cast<std::uint32_t>(c.vertexIndex));
          m.polygons.push_back(std::move(corners));
        }
        plant->meshes.push_back(std::move(m));
      }
      t.mesh = it->second;
    } else {
      if (prism == std::numeric_limits<std::size_t>::max()) {
        prism = plant->meshes.size();
        plant->meshes.push_back(Prism());
      }
      t.mesh = prism;
    }
    t.instances.reserve(static_cast<std::size_t>(group->instances.GetCount()));
    for (const ListNode* r = group->instances.GetHead(); r != nullptr; r = r->next) {
      const auto* record = static_cast<const OrganRecord*>(r->data);
      GlbInstance in;
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
          in.m[row][col] = record->M[row][col] * (col == 1 || col == 2 ? record->widthScale : 1.0f);
      in.words = {record->headWords[0], record->headWords[1], record->headWords[2], record->tailWords[0],
                  record->tailWords[1]};
      t.instances.push_back(in);
    }
    plant->types.push_back(std::move(t));
  }
  return true;
}

// Keeps a reference to frames, so the list must outlive this object.
FrameNames::FrameNames(const FrameList& frames) : frames_(frames), shared_(frames.size(), false) {
  byStem_.resize(frames.size());
  for (std::size_t i = 0; i < byStem_.size(); ++i) byStem_[i] = static_cast<std::uint32_t>(i);
  std::string a, b;
  // Each side has its own buffer, since both stems may be made names and one would overwrite the
  // other. The tie on names puts equal names side by side within a run.
  const auto before = [&](std::uint32_t x, std::uint32_t y) {
    const std::string_view sx = Stem(x, &a), sy = Stem(y, &b);
    return sx != sy ? sx < sy : frames_.Name(x) < frames_.Name(y);
  };
  std::sort(byStem_.begin(), byStem_.end(), before);
  // A run of one stem is shared when its frames are not all one name (one
  // file listed twice writes the same .glb twice).
  for (std::size_t begin = 0; begin < byStem_.size();) {
    std::size_t end = begin + 1;
    const std::string first(Stem(byStem_[begin], &a));
    while (end < byStem_.size() && Stem(byStem_[end], &b) == first) ++end;
    // Names are sorted within the run, so equal ends mean one name throughout. With a/x.lig twice
    // and b/x.lig once the ends differ, and all three frames are marked.
    if (frames_.Name(byStem_[begin]) != frames_.Name(byStem_[end - 1]))
      for (std::size_t k = begin; k < end; ++k) shared_[byStem_[k]] = true;
    begin = end;
  }
}

// The result points into the frame's name or into *buffer, so it lasts only until either changes.
// "runs/p.01.lig" gives "p.01", ".lig" stays whole, and "runs/" at i = 2 gives "frame_3".
std::string_view FrameNames::Stem(std::size_t i, std::string* buffer) const {
  std::string_view name = frames_.Name(i);
  std::size_t slash = name.size();
  while (slash > 0 && !IsPathSeparator(name[slash - 1])) --slash;
  std::string_view file = name.substr(slash);
  // As a path's stem: "." and ".." and a name whose only dot leads are whole.
  const std::size_t dot = file.rfind('.');
  if (file != "." && file != ".." && dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  if (!file.empty()) return file;
  *buffer = "frame_" + std::to_string(i + 1);
  return *buffer;
}

bool FrameNames::IsStem(std::string_view text) const {
  std::string buffer;
  // The search compares stems alone, which fits byStem_ because stem is its first sort key.
  const auto it = std::lower_bound(byStem_.begin(), byStem_.end(), text,
                                   [&](std::uint32_t x, std::string_view t) { return Stem(x, &buffer) < t; });
  return it != byStem_.end() && Stem(*it, &buffer) == text;
}

std::string FrameNames::operator[](std::size_t i) const {
  std::string buffer;
  std::string name(Stem(i, &buffer));
  // The last "-<n>" is this frame's own number, so no two frames' names meet.
  if (shared_[i]) {
    // With frames a/x.lig, b/x.lig and x-1.lig, frame 0 tries "x-1", finds it is the third frame's
    // stem, and settles on "x-1-1". The name grows on each pass, so the loop ends.
    do {
      name.push_back('-');
      name.append(std::to_string(i + 1));
    } while (IsStem(name));
  }
  return name + ".glb";
}

bool WriteReplacing(const std::string& path, const GlbFile& file, const std::vector<std::string>& keep,
                    std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) {
    *error = "the output path is empty";
    return false;
  }
  // The system calls below take C strings and would stop at the NUL, acting on a shorter path than
  // the one given.
  if (path.find('\0') != std::string::npos) return fail("the path holds a NUL byte");
  struct stat there;
  const bool exists = ::lstat(path.c_str(), &there) == 0;
  if (exists) {
    if (S_ISDIR(there.st_mode)) return fail("it is a folder");
    for (const std::string& k : keep) {
      struct stat read;
      // Device and inode are compared rather than text, so another spelling of an input's path is
      // caught too. An input that cannot be examined is passed over.
      if (::stat(k.c_str(), &read) == 0 && read.st_dev == there.st_dev && read.st_ino == there.st_ino)
        return fail("it is " + k + ", which the export reads");
    }
  }
  std::size_t slash = path.size();
  while (slash > 0 && path[slash - 1] != '/') --slash;
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // "out/p.glb" gives "out", "p.glb" gives ".", and "/p.glb" gives an empty prefix before the
  // slash. mkstemp fills in the X's, so temp then holds the real name.
  std::string temp = (slash == 0 ? std::string(".") : path.substr(0, slash - 1)) + "/.ramulo-export-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(std::strerror(errno));
  // The mode of the file replaced, or a new file's usual one; mkstemp makes
  // it private.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Under a umask of 022 a new file gets 0644. A link's own mode is not carried over.
  const mode_t mode = exists && S_ISREG(there.st_mode) ? there.st_mode & 07777 : 0666 & ~mask;
  // From here failure keeps the first error, and the later steps except close are skipped once it
  // is set.
  int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (!failure && !file.WriteTo([&](const char* data, std::size_t n) {
        while (n > 0) {
          const ssize_t wrote = ::write(fd, data, n);
          if (wrote < 0 && errno == EINTR) continue;
          // A write may take only part of the data, hence the loop; one that takes nothing counts
          // as EIO rather than being retried forever.
          if (wrote <= 0) {
            failure = wrote < 0 ? errno : EIO;
            return false;
          }
          data += wrote;
          n -= static_cast<std::size_t>(wrote);
        }
        return true;
      }))
    failure = failure ? failure : EIO;
  // The data is flushed before the rename, so that a crash does not leave the final name on
  // incomplete contents.
  if (!failure && ::fsync(fd) != 0) failure = errno;
  // Runs after a failure as well, to release the descriptor, but does not overwrite an earlier
  // error.
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    return fail(std::strerror(failure));
  }
  return true;
}

}  // namespace ramulo::export_tool
