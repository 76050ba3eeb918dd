/*
 * Builds a throwaway folder tree under the system's temporary directory, fills it with binary
 * plant files, text dictionaries and frame lists, and deletes it with the object. The constructor
 * clears what an earlier run left and makes lig/, which the writers for that folder rely on;
 * WriteBytes makes its own parent folders. WriteFrames combines the plant, dictionary and list
 * writers, and the text formats end in WriteText. A stream found in a failed state becomes a
 * runtime_error naming the path.
 */
#include "plant_files.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace app_test {

namespace fs = std::filesystem;

PlantFiles::PlantFiles(const std::string& name) {
  // The process id keeps test programs that run at the same time apart; within one process the
  // name has to do that, since two live objects with one name would share and delete the same
  // folder.
  root_ = (fs::temp_directory_path() / ("ramulo-app-" + std::to_string(getpid()) + "-" + name)).string();
  fs::remove_all(root_);
  lig_ = root_ + "/lig";
  fs::create_directories(lig_);
}

PlantFiles::~PlantFiles() {
  // The error_code overload reports a failed removal here instead of throwing, which in a
  // destructor would end the program.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string PlantFiles::WritePlant(const std::string& file, const std::vector<int>& typeIds, float length) {
  const std::string path = lig_ + "/" + file;
  std::ofstream out(path, std::ios::binary);
  const char header[80] = {};
  out.write(header, sizeof header);
  float x = 0.0f;
  for (int id : typeIds) {
    // Bytes 0 to 3 hold the type, 16 to 63 the twelve floats of the matrix and 64 to 67 the width;
    // the rest stays zero.
    unsigned char record[76] = {};
    const int32_t type = id;
    // Axis along z, cross directions along x and y, base at (x, 0, 0).
    const float m[3][4] = {{0.0f, 1.0f, 0.0f, x}, {0.0f, 0.0f, 1.0f, 0.0f}, {length, 0.0f, 0.0f, 0.0f}};
    const float width = 0.2f;
    std::memcpy(record, &type, 4);
    std::memcpy(record + 16, m, sizeof m);
    std::memcpy(record + 64, &width, 4);
    out.write(reinterpret_cast<const char*>(record), sizeof record);
    // Organs stand one unit apart, at x = 0, 1, 2 and so on.
    x += 1.0f;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string PlantFiles::WriteDictionary(const std::string& file, const std::vector<int>& typeIds) {
  std::string text = "# prism types\n";
  for (int id : typeIds) text += "organtype " + std::to_string(id) + " 0 none.smb 0.2 0.8 0.3\n";
  return WriteText(file, text);
}

std::string PlantFiles::WriteAnimation(const std::string& file, const std::vector<std::string>& names) {
  std::string text = "# growth\n-5 -5 0 5 5 10\n" + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) text += name + "\n";
  return WriteText(file, text);
}

std::string PlantFiles::WriteFrames(const std::string& aniFile, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string base = "frame" + std::to_string(i);
    // Frame i gets i + 1 organs of type 3, so frame 2 has three and a test can tell frames apart
    // by their organ count.
    WritePlant(base + ".lig", std::vector<int>(static_cast<std::size_t>(i) + 1, 3));
    WriteDictionary(base + ".dsp", {3});
    names.push_back(base + ".lig");
  }
  return WriteAnimation(aniFile, names);
}

std::string PlantFiles::WriteText(const std::string& file, const std::string& text) {
  const std::string path = lig_ + "/" + file;
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string PlantFiles::WriteBytes(const std::string& relative, const std::string& bytes) {
  const fs::path path = fs::path(root_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

std::map<std::string, std::string> PlantFiles::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_)) {
    // Folders are skipped, so an empty one leaves no trace in the result.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(e.file_size()), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files[e.path().string()] = std::move(bytes);
  }
  return files;
}

}  // namespace app_test
