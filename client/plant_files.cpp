/*
 * Turns a plant's geometry into scene, organ type, mesh and animation files, and puts them on disk
 * so that an interrupted run does not leave half-written results under the final names. Contents
 * are built as byte strings first; ReplaceFile then writes them to a temporary file beside the
 * target and renames it. An animation works the same way on whole folders: Open stages new lig and
 * smb folders, Add writes one cycle's frame into the staged lig, and Finish writes the frame list
 * and swaps both folders in. The calls must come in that order, and dropping the object before
 * Finish succeeds removes whatever is still staged. WriteAnimation runs the whole sequence for
 * cycles already in memory.
 */
#include "plant_files.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pk::grow {

// Numbers are copied to the files straight from memory, with no byte swapping, so a big-endian
// host would write them reversed.
static_assert(std::endian::native == std::endian::little, "the viewer's files are little-endian");

namespace {

constexpr double kPi = 3.14159265358979323846;

void Append(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
// Writes the object's own bytes. Callers name T explicitly, as in Put<std::int16_t>(out, 0),
// because the type fixes the field's width in the file; a deduced int would write four bytes
// instead of two.
template <class T>
void Put(std::string& out, T v) {
  Append(out, &v, sizeof v);
}

namespace fs = std::filesystem;

// A name no other writer picks: a process-wide seed and a counter, mixed.
std::string UniqueSuffix() {
  // Drawn once per process, from two random values and a stack address, so that separate processes
  // start from different points.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&device));
  }();
  static std::atomic<std::uint64_t> counter{0};
  // The atomic increment gives each thread its own counter value. The multiplications by odd
  // constants and the shift-xors that follow are reversible, so different counter values cannot
  // end in the same name within one process.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * ++counter;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  // Sixteen hex digits and the terminating zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(z ^ (z >> 31)));
  return buf;
}

// A path with no trailing separator, so that its file name is its last part.
fs::path Trimmed(const std::string& path) {
  // "out/lig/" has an empty file name and its parent is "out/lig", so one step up drops the
  // separator. A root is its own parent, which ends the loop.
  fs::path p(path);
  while (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

// A path beside p, hidden, that no one holds yet.
fs::path Beside(const fs::path& p, const char* what) {
  // Keeping the same parent folder keeps the later rename within one folder, where it needs no
  // copying. For "out/lig" and "new" the result is "out/.lig.new-" followed by the suffix.
  return p.parent_path() / ("." + p.filename().string() + "." + what + "-" + UniqueSuffix());
}

std::string Reason(int code) { return std::generic_category().message(code); }

// Creates path, which must not exist, and writes parts into it; *code is
// the error, and *made whether the file was made (and must then be removed
// on an error).
bool WriteNew(const fs::path& path, std::initializer_list<std::string_view> parts, int* code, bool* made) {
  *made = false;
#ifdef _WIN32
  // symlink_status looks at the link itself, so a link that leads nowhere also counts as a taken
  // name.
  if (fs::exists(fs::symlink_status(path))) {
    *code = EEXIST;
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  *made = static_cast<bool>(out);
  for (std::string_view part : parts)
    if (!out || !out.write(part.data(), static_cast<std::streamsize>(part.size()))) break;
  // Closing flushes what is still buffered, so the stream's state is only final after it. The
  // stream gives no error number, hence the general EIO.
  out.close();
  *code = out ? 0 : EIO;
  return *code == 0;
#else
  // O_EXCL joins the test for an existing name and the creation into one step and reports EEXIST
  // when the name is taken, which ReplaceFile answers with another name. The mode 0666 is narrowed
  // by the process's umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *code = errno;
    // made is still false here, so the caller does not remove a file that belongs to someone else.
    return false;
  }
  *made = true;
  *code = 0;
  for (std::string_view part : parts) {
    // write may take only part of the data, so the rest is offered again. An interrupted call
    // (EINTR) changes neither part nor *code and simply repeats; a result of 0 is turned into EIO,
    // as it would otherwise loop forever.
    while (!part.empty() && *code == 0) {
      const ssize_t n = ::write(fd, part.data(), part.size());
      if (n > 0)
        part.remove_prefix(static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        *code = n == 0 ? EIO : errno;
    }
  }
  // Some file systems report a failed write only on close. An earlier error is kept, since it is
  // nearer to the cause.
  if (::close(fd) != 0 && *code == 0) *code = errno;
  return *code == 0;
#endif
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  return ReplaceFile(path, {bytes}, error);
}

// Takes the normal before the position, in the order the vertex holds them, and returns the new
// vertex's index for use in polygons.
int AddVertex(Mesh& m, float nx, float ny, float nz, float x, float y, float z) {
  m.vertices.push_back({{nx, ny, nz}, {x, y, z}});
  return static_cast<int>(m.vertices.size()) - 1;
}

// A unit shape along x from 0 to 1 with diameter 1. The eight sides use 16 vertices and the caps
// another 16, since one position needs a radial normal for the side and an axial one for the cap.
Mesh Cylinder() {
  Mesh m;
  constexpr int kSides = 8;
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    AddVertex(m, 0, c, s, 0, 0.5f * c, 0.5f * s);
    AddVertex(m, 0, c, s, 1, 0.5f * c, 0.5f * s);
  }
  for (int k = 0; k < kSides; ++k) {
    // Vertices 2k and 2k + 1 are the two ends of edge k. The modulo closes the ring: for k = 7 the
    // quad is 14, 0, 1, 15.
    const int n = (k + 1) % kSides;
    m.polygons.push_back({2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  // Caps, facing out along -x and +x.
  std::vector<int> bottom, top;
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * kPi * k / kSides;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    bottom.push_back(AddVertex(m, -1, 0, 0, 0, 0.5f * c, 0.5f * s));
    top.push_back(AddVertex(m, 1, 0, 0, 1, 0.5f * c, 0.5f * s));
  }
  // Both rims run from y towards z, which is counterclockwise seen from +x. The bottom is listed
  // backwards so that its winding agrees with its normal along -x.
  m.polygons.push_back(std::vector<int>(bottom.rbegin(), bottom.rend()));
  m.polygons.push_back(top);
  return m;
}

Mesh Blade() {
  // A leaf outline along x, its width across y, facing +z.
  Mesh m;
  constexpr int kSegments = 6;
  std::vector<int> left, right;
  for (int k = 0; k <= kSegments; ++k) {
    const double x = static_cast<double>(k) / kSegments;
    // The half width is 0 at the base, about 0.29 at x = 1/6, 0.5 in the middle and practically 0
    // at the tip, so the first and last quads narrow to a point.
    const auto half = static_cast<float>(0.5 * std::pow(std::sin(kPi * x), 0.8));
    left.push_back(AddVertex(m, 0, 0, 1, static_cast<float>(x), half, 0));
    right.push_back(AddVertex(m, 0, 0, 1, static_cast<float>(x), -half, 0));
  }
  // Right edge forward, then left edge back: counterclockwise seen from +z, to match the normals.
  for (int k = 0; k < kSegments; ++k) m.polygons.push_back({right[k], right[k + 1], left[k + 1], left[k]});
  return m;
}

Mesh Fruit() {
  // An ellipsoid from x = 0 to 1, of diameter 1.
  Mesh m;
  constexpr int kRings = 6, kSides = 8;
  // The two poles are single vertices, as a ring there would shrink to one point. Vertex 0 is the
  // base, rings 1 to 5 take 1 to 40 and the tip is 41.
  const int tipBase = AddVertex(m, -1, 0, 0, 0, 0, 0);
  for (int r = 1; r < kRings; ++r) {
    const double th = kPi * r / kRings;
    for (int k = 0; k < kSides; ++k) {
      const double a = 2 * kPi * k / kSides;
      const auto nx = static_cast<float>(-std::cos(th)), ny = static_cast<float>(std::sin(th) * std::cos(a)),
                 nz = static_cast<float>(std::sin(th) * std::sin(a));
      // Each position is the centre (0.5, 0, 0) plus half the normal, so the normals fit the
      // surface exactly.
      AddVertex(m, nx, ny, nz, static_cast<float>(0.5 - 0.5 * std::cos(th)), 0.5f * ny, 0.5f * nz);
    }
  }
  const int tip = AddVertex(m, 1, 0, 0, 1, 0, 0);
  // Ring r starts at 1 + (r - 1) * 8 and k wraps around, so at(2, 8) is at(2, 0) = 9. Callers can
  // pass k + 1 without a check of their own.
  const auto at = [&](int r, int k) { return 1 + (r - 1) * kSides + (k % kSides); };
  // k + 1 comes before k here, the reverse of the tip's triangles, because this end faces -x.
  for (int k = 0; k < kSides; ++k) m.polygons.push_back({tipBase, at(1, k + 1), at(1, k)});
  for (int r = 1; r + 1 < kRings; ++r)
    for (int k = 0; k < kSides; ++k) m.polygons.push_back({at(r, k), at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)});
  for (int k = 0; k < kSides; ++k) m.polygons.push_back({at(kRings - 1, k), at(kRings - 1, k + 1), tip});
  return m;
}

}  // namespace

// Draw::None gives an empty mesh. The writers below skip such organs before they ask for one.
Mesh MeshOf(Draw draw) {
  switch (draw) {
    case Draw::Internode:
      return Cylinder();
    case Draw::Leaf:
      return Blade();
    case Draw::Fruit:
      return Fruit();
    case Draw::None:
      break;
  }
  return {};
}

// Cycles count from 0 in memory and from 1 in names: 0 gives "cycle_01". Two digits are a minimum,
// so 99 gives "cycle_100", and IsCycleFile accepts longer numbers for that reason.
std::string CycleName(int cycle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "cycle_%02d", cycle + 1);
  return buf;
}

namespace {

// The header is 80 bytes whatever the text, padded with zeros, so the records always start at the
// same offset. snprintf cuts a long unit name at 79 characters instead of letting it push them
// along.
std::string LigHeader(const CycleGeometry& cycle, const Geometry& geometry) {
  std::string out(80, '\0');
  char header[80] = {};
  std::snprintf(header, sizeof header, "phytokern explicit plant, cycle %d, lengths in %s", cycle.cycle + 1,
                geometry.unit.c_str());
  std::memcpy(out.data(), header, std::strlen(header));
  return out;
}

}  // namespace

// The header and then the records exactly as they lie in memory, so a change to Record's layout
// changes the file format. No record count is written.
std::string LigBytes(const CycleGeometry& cycle, const Geometry& geometry) {
  std::string out = LigHeader(cycle, geometry);
  Append(out, cycle.records.data(), cycle.records.size() * sizeof(Record));
  return out;
}

std::string DspText(const Geometry& geometry) {
  std::string out = "# phytokern organ types: id, mesh flag, mesh file, red, green, blue\n";
  std::set<int> seen;
  for (const OrganGeometry& o : geometry.organs) {
    // The first drawn organ of a type decides its line. Draw::None is tested before the insert, so
    // an undrawn organ does not use up the type for a drawn one that follows.
    if (o.draw == Draw::None || !seen.insert(o.type).second) continue;
    char line[256];
    std::snprintf(line, sizeof line, "organtype %d 1 %s %.4g %.4g %.4g\n", o.type, o.mesh.c_str(), o.colour[0],
                  o.colour[1], o.colour[2]);
    out += line;
  }
  return out;
}

// Fields are appended one at a time so that no struct padding gets in: a corner takes 4 + 4 + 2 =
// 10 bytes and a quad 8 + 4 * 10 = 48. The reader relies on the two counts at the front, polygons
// and then vertices.
std::string SmbBytes(const Mesh& mesh) {
  std::string out;
  Put<std::int32_t>(out, static_cast<std::int32_t>(mesh.polygons.size()));
  Put<std::int32_t>(out, static_cast<std::int32_t>(mesh.vertices.size()));
  for (const auto& poly : mesh.polygons) {
    Put<std::int32_t>(out, static_cast<std::int32_t>(poly.size()));
    Put<std::int16_t>(out, 0);
    Put<std::int16_t>(out, 0);
    for (int v : poly) {
      Put<std::int32_t>(out, 0);
      Put<std::int32_t>(out, v);
      Put<std::int16_t>(out, 0);
    }
  }
  for (const auto& v : mesh.vertices) {
    Append(out, v.normal, sizeof v.normal);
    Append(out, v.position, sizeof v.position);
    const float extra[3] = {0, 0, 0};
    Append(out, extra, sizeof extra);
  }
  return out;
}

bool ReplaceFile(const std::string& path, std::initializer_list<std::string_view> parts, std::string* error) {
  if (path.empty()) {
    *error = "a file path expected, got an empty one";
    return false;
  }
  const fs::path target(path);
  // Starting from EEXIST lets the loop begin. It goes on only while names are taken; any other
  // error, or one after the file was made, ends it at once.
  int code = EEXIST;
  bool made = false;
  fs::path temp;
  for (int attempt = 0; attempt < 8 && code == EEXIST && !made; ++attempt) {
    temp = Beside(target, "tmp");
    WriteNew(temp, parts, &code, &made);
  }
  std::error_code ec;
  // The target is touched only after the temporary file is written and closed in full, so a failed
  // write leaves the old file as it was.
  if (code == 0) fs::rename(temp, target, ec);
  if (code != 0 || ec) {
    *error = "cannot write " + path + ": " + (code ? Reason(code) : ec.message());
    std::error_code ignored;
    // Covers a failed write and a failed rename alike; a file that this call did not create is
    // left alone.
    if (made) fs::remove(temp, ignored);
    return false;
  }
  return true;
}

// Discards the staged folder unless Commit put it in place. After a failed Open staged_ is empty
// and there is nothing to remove.
StagedFolder::~StagedFolder() {
  if (staged_.empty() || done_) return;
  std::error_code ignored;
  fs::remove_all(staged_, ignored);
}

bool StagedFolder::Open(const std::string& dir, std::string* error) {
  const fs::path target = Trimmed(dir);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  // A folder or a link may be in the way, since Commit can replace either; a plain file is refused
  // before any work is done.
  if (fs::exists(st) && !fs::is_directory(st) && !fs::is_symlink(st)) {
    *error = "cannot make " + dir + ": a file of that name is in the way";
    return false;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path staged = Beside(target, "new");
    // A false result without an error means that a folder of that name exists, so another name is
    // tried. dir_ and staged_ are set only on success.
    if (fs::create_directory(staged, ec)) {
      dir_ = target.string();
      staged_ = staged.string();
      return true;
    }
    if (ec) break;
  }
  *error = "cannot make " + dir + ": " + (ec ? ec.message() : std::string("no free temporary name beside it"));
  return false;
}

std::string StagedFolder::Staged(const std::string& name) const { return staged_ + "/" + name; }

// Error messages name the temporary path; this puts the final folder's path in its place, the one
// the user knows.
std::string StagedFolder::Told(std::string message) const {
  // An empty staged_ would match at every position, so it is ruled out first. Stepping past the
  // inserted text ensures that the search moves on even if dir_ contained the staged path.
  for (std::size_t at = 0; !staged_.empty() && (at = message.find(staged_, at)) != std::string::npos;) {
    message.replace(at, staged_.size(), dir_);
    at += dir_.size();
  }
  return message;
}

// Puts the staged folder at its final path and then carries over entries of the old one. ours
// tells which names belong to the run: those are dropped with the old folder and other names are
// kept.
bool StagedFolder::Commit(const std::function<bool(const std::string&)>& ours, std::string* error) {
  const fs::path target(dir_), staged(staged_);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  fs::path old;  // where the old folder is once the new one is in place
  if (!fs::exists(st)) {
    fs::rename(staged, target, ec);
  } else {
    bool swapped = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // One step: at no moment is there no folder, or half of one.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      swapped = true;
      // After the exchange the staged name holds the old folder, so the clean-up below must look
      // there.
      old = staged;
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      // The three codes tested above mean that the exchange is not supported and lead to the
      // two-step way. Any other error is kept in ec and stops the commit.
      ec.assign(errno, std::generic_category());
    }
#endif
    if (!swapped && !ec) {
      // Two steps: for a moment there is no folder, never a mixed one.
      old = Beside(target, "old");
      fs::rename(target, old, ec);
      if (!ec) {
        fs::rename(staged, target, ec);
        std::error_code ignored;
        // The old folder goes back if the new one could not take its place. Its result goes to a
        // separate variable so that ec still holds the error to report.
        if (ec) fs::rename(old, target, ignored);
      }
    }
  }
  if (ec) {
    *error = "cannot put " + dir_ + " in place: " + ec.message();
    return false;
  }
  // From here on the new folder is in place, so the destructor has nothing to undo and trouble
  // while tidying the old one does not fail the commit.
  done_ = true;
  if (old.empty()) return true;
  // The old folder's entries that are not the run's go over; a link at the
  // folder's path was replaced, not looked into.
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(old, ignored))) {
    for (fs::directory_iterator it(old, ignored), end; !ignored && it != end; it.increment(ignored)) {
      const std::string name = it->path().filename().string();
      // A "cycle_30.lig" left by a longer run is dropped when ours claims it, while a user's
      // "notes.txt" moves over. A name already in the new folder is not overwritten.
      if (ours(name) || fs::exists(fs::symlink_status(target / name, ignored))) continue;
      fs::rename(it->path(), target / name, ignored);
    }
  }
  // Must follow the loop, which rescues entries from this folder. If old is a link, only the link
  // is removed.
  fs::remove_all(old, ignored);
  return true;
}

bool WriteLig(const std::string& ligPath, const CycleGeometry& cycle, const Geometry& geometry,
              std::string* error) {
  // The .dsp name is made by cutting four characters, "cycle_01.lig" to "cycle_01.dsp", so the
  // ending must be certain. The length test comes first to keep size() - 4 from wrapping.
  if (ligPath.size() < 4 || ligPath.compare(ligPath.size() - 4, 4, ".lig") != 0) {
    *error = ligPath + ": a .lig path expected";
    return false;
  }
  // The records go out as they are held, without a copy.
  const std::string header = LigHeader(cycle, geometry);
  const std::string_view records(reinterpret_cast<const char*>(cycle.records.data()),
                                 cycle.records.size() * sizeof(Record));
  if (!ReplaceFile(ligPath, {header, records}, error)) return false;
  return WriteFile(ligPath.substr(0, ligPath.size() - 4) + ".dsp", DspText(geometry), error);
}

// Writes one file per mesh name into a folder that must already exist; when organs share a name,
// the first drawn one decides the shape. Files are replaced one by one, so those written before an
// error remain.
bool WriteSymbols(const std::string& smbDir, const Geometry& geometry, std::string* error) {
  std::set<std::string> done;
  for (const OrganGeometry& o : geometry.organs) {
    if (o.draw == Draw::None || !done.insert(o.mesh).second) continue;
    if (!WriteFile(smbDir + "/" + o.mesh, SmbBytes(MeshOf(o.draw)), error)) return false;
  }
  return true;
}

bool IsCycleFile(const std::string& name, std::string_view ext) {
  constexpr std::string_view stem = "cycle_";
  // The length test asks for at least two digits and keeps stem and ending from overlapping:
  // "cycle_07.lig" and "cycle_100.lig" pass, "cycle_7.lig" does not.
  if (name.size() < stem.size() + 2 + ext.size() || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  for (std::size_t k = stem.size(); k < name.size() - ext.size(); ++k)
    if (name[k] < '0' || name[k] > '9') return false;
  return true;
}

// Everything a run holds between Open and Finish. The geometry is a copy, so the caller's need not
// outlive Open. meshes first prevents duplicate files and later tells Commit which old meshes the
// run replaces.
struct AnimationFiles::State {
  std::string outDir;
  Geometry geometry;
  StagedFolder lig, smb;
  std::set<std::string> meshes;
  std::vector<std::string> frames;
  Box box;
};

AnimationFiles::AnimationFiles() = default;
// Defined where State is complete, so that destroying it runs the StagedFolder destructors, which
// clear away an unfinished run.
AnimationFiles::~AnimationFiles() = default;

bool AnimationFiles::Open(const std::string& outDir, const Geometry& geometry, std::string* error) {
  if (outDir.empty()) {
    *error = "an output folder expected, got an empty path";
    return false;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec || !fs::is_directory(outDir, ec)) {
    *error = "cannot make " + outDir + "/lig and smb: " +
             (ec ? ec.message() : std::string("a file of that name is in the way"));
    return false;
  }
  // Built in a local and handed to state_ only once everything has worked; on an early return its
  // destructor removes the folders staged so far.
  auto state = std::make_unique<State>();
  state->outDir = outDir;
  state->geometry = geometry;
  if (!state->lig.Open(outDir + "/lig", error) || !state->smb.Open(outDir + "/smb", error)) return false;
  for (const OrganGeometry& o : geometry.organs) {
    if (o.draw == Draw::None || !state->meshes.insert(o.mesh).second) continue;
    if (!WriteFile(state->smb.Staged(o.mesh), SmbBytes(MeshOf(o.draw)), error)) {
      *error = state->smb.Told(*error);
      return false;
    }
  }
  state_ = std::move(state);
  return true;
}

// Needs a successful Open. Frames are listed in the order of the calls, whatever their cycle
// numbers, and a name is added only after both its .lig and .dsp are written.
bool AnimationFiles::Add(const CycleGeometry& cycle, std::string* error) {
  const std::string name = CycleName(cycle.cycle) + ".lig";
  if (!WriteLig(state_->lig.Staged(name), cycle, state_->geometry, error)) {
    *error = state_->lig.Told(*error);
    return false;
  }
  state_->frames.push_back(name);
  // A cycle with nothing drawn has no extent and must not stretch the common box.
  if (!cycle.box.Empty()) {
    state_->box.Extend(cycle.box.min);
    state_->box.Extend(cycle.box.max);
  }
  return true;
}

bool AnimationFiles::Finish(std::string* error, std::vector<std::string>* written) {
  State& s = *state_;
  std::string ani = "# phytokern growth animation: " + std::to_string(s.frames.size()) +
                    " cycles, lengths in " + s.geometry.unit +
                    "\n# box: min x, min y, min z, max x, max y, max z; then the frame count; then the frames\n";
  // A run that drew nothing gets a box of zeros in place of an empty box's bounds.
  const Box box = s.box.Empty() ? Box{{0, 0, 0}, {0, 0, 0}} : s.box;
  char line[256];
  // Nine significant digits are enough to read a float back exactly.
  std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g\n", double(box.min[0]), double(box.min[1]),
                double(box.min[2]), double(box.max[0]), double(box.max[1]), double(box.max[2]));
  ani += line + std::to_string(s.frames.size()) + "\n";
  for (const std::string& name : s.frames) ani += name + "\n";
  if (!WriteFile(s.lig.Staged("growth.ani"), ani, error)) {
    *error = s.lig.Told(*error);
    return false;
  }
  // The meshes first: the new frames find theirs, the old ones keep the
  // meshes of their own names that the new run does not write.
  const auto meshes = [&](const std::string& name) { return s.meshes.count(name) > 0; };
  // Old frames are recognised by pattern and not by this run's list, so a 10-cycle run also clears
  // cycles 11 to 20 of an earlier one.
  const auto frames = [](const std::string& name) {
    return name == "growth.ani" || IsCycleFile(name, ".lig") || IsCycleFile(name, ".dsp");
  };
  // The || stops at the first failure, so the frames are not swapped in when their meshes could
  // not be.
  if (!s.smb.Commit(meshes, error) || !s.lig.Commit(frames, error)) return false;
  // Reports final paths, valid only after both commits. The .dsp and mesh files are not listed,
  // and a null pointer means that the caller does not want the list.
  if (written) {
    for (const std::string& name : s.frames) written->push_back(s.outDir + "/lig/" + name);
    written->push_back(s.outDir + "/lig/growth.ani");
  }
  return true;
}

// On an early return the destructor of files discards the staged folders, so the existing lig and
// smb stay untouched if a cycle cannot be written.
bool WriteAnimation(const std::string& outDir, const std::vector<CycleGeometry>& cycles,
                    const Geometry& geometry, std::string* error, std::vector<std::string>* written) {
  AnimationFiles files;
  if (!files.Open(outDir, geometry, error)) return false;
  for (const CycleGeometry& c : cycles)
    if (!files.Add(c, error)) return false;
  return files.Finish(error, written);
}

}  // namespace pk::grow
