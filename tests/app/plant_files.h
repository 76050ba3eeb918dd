// Small plant, dictionary and animation files written by the tests into a
// folder of their own, laid out as the viewer expects: <root>/lig/*.lig with
// the .dsp beside each, <root>/lig/*.ani.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace app_test {

class PlantFiles {
 public:
  /// Makes a fresh, empty <tmp>/<name>/lig folder.
  explicit PlantFiles(const std::string& name);
  ~PlantFiles();
  PlantFiles(const PlantFiles&) = delete;
  PlantFiles& operator=(const PlantFiles&) = delete;

  std::string Lig() const { return lig_; }
  /// Writes lig/<file> with one organ record per type id, each a vertical
  /// stem of the given length; returns its path.
  std::string WritePlant(const std::string& file, const std::vector<int>& typeIds, float length = 1.0f);
  /// Writes lig/<file>, a dictionary with a prism type (no mesh) per id.
  std::string WriteDictionary(const std::string& file, const std::vector<int>& typeIds);
  /// Writes lig/<file> listing names under a box line and a count line.
  std::string WriteAnimation(const std::string& file, const std::vector<std::string>& names);
  /// Writes n frames frame<i>.lig, each with its .dsp and i + 1 organs, and
  /// the list naming them; returns the list's path.
  std::string WriteFrames(const std::string& aniFile, int n);
  /// Any text file under lig/.
  std::string WriteText(const std::string& file, const std::string& text);
  /// Any bytes, at a path relative to the root (e.g. "smb/leaf.smb").
  std::string WriteBytes(const std::string& relative, const std::string& bytes);
  /// Every file under the root with its bytes, by path.
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::string root_;
  std::string lig_;
};

}  // namespace app_test
