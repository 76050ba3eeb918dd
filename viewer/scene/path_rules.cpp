/*
 * Builds the paths of meshes, dictionaries and frames by plain text work, without looking at the
 * disk. Mesh and frame paths both hang on the last lig folder and are converted to native
 * separators as the last step.
 */
#include "scene/path_rules.h"

namespace ramulo {

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string NativePath(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

std::size_t FindLigFolder(const std::string& path) {
  if (path.size() < 5) return std::string::npos;
  // Starts at the last place where five characters still fit and walks left, so the rightmost
  // match wins; "lig" is compared in lower case only.
  for (std::size_t i = path.size() - 5 + 1; i-- > 0;) {
    if (IsPathSeparator(path[i]) && path.compare(i + 1, 3, "lig") == 0 && IsPathSeparator(path[i + 4])) {
      return i;
    }
  }
  return std::string::npos;
}

std::string MeshPath(const std::string& dspPath, const std::string& meshName) {
  const std::size_t lig = FindLigFolder(dspPath);
  // Keeps the separator before lig: "a\lig\p.dsp" has lig at 1, giving "a\" and then "a\smb\" plus
  // the name.
  const std::string folder = lig == std::string::npos ? std::string() : dspPath.substr(0, lig + 1);
  return NativePath(folder + "smb\\" + meshName);
}

std::string DspPathFromLig(const std::string& ligPath) {
  // A path shorter than four characters keeps nothing and becomes just ".dsp".
  const std::size_t keep = ligPath.size() < 4 ? 0 : ligPath.size() - 4;
  return ligPath.substr(0, keep) + ".dsp";
}

std::string FramePrefix(const std::string& aniPath) {
  const std::size_t lig = FindLigFolder(aniPath);
  if (lig != std::string::npos) return aniPath.substr(0, lig + 5);
  for (std::size_t i = aniPath.size(); i-- > 0;) {
    if (IsPathSeparator(aniPath[i])) return aniPath.substr(0, i + 1);
  }
  return std::string();
}

std::string FramePath(const std::string& prefix, const std::string& name) { return NativePath(prefix + name); }

bool HasAnimationExtension(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string tail = path.substr(path.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'a' && lower(tail[2]) == 'n' && lower(tail[3]) == 'i';
}

}  // namespace ramulo
