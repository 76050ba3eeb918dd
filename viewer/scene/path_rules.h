// How the viewer derives one file's path from another's. Paths may come from
// Windows ('\') or from this system ('/'); both count as separators.
#pragma once

#include <string>

namespace ramulo {

/// True for '\' and '/'.
bool IsPathSeparator(char c);
/// The path with every separator turned into this platform's own ('/' on
/// Linux, left as written on Windows). Every path the rules build passes
/// through here before a file is opened.
std::string NativePath(std::string path);
/// Position of the last "\lig\" (either separator on either side), or
/// std::string::npos.
std::size_t FindLigFolder(const std::string& path);
/// The mesh file of a .dsp line: the folder holding the lig folder, then
/// "smb", then the name; "smb\" + name when the path has no lig folder.
std::string MeshPath(const std::string& dspPath, const std::string& meshName);
/// The .dsp beside a .lig: the last four characters replaced by ".dsp".
std::string DspPathFromLig(const std::string& ligPath);
/// The prefix of the frame names of an .ani file: its path up to and
/// including the last lig folder; without one, the file's own folder (with
/// its separator), or "" for a bare file name.
std::string FramePrefix(const std::string& aniPath);
/// A frame file's path: prefix followed by the name as written.
std::string FramePath(const std::string& prefix, const std::string& name);
/// True when path ends in ".ani" in any case (lists written on Windows may
/// carry the extension in capitals): the tools take such a file for an
/// animation list and any other for a plant.
bool HasAnimationExtension(const std::string& path);

}  // namespace ramulo
