// Opening the viewer's input files.
#pragma once

#include <fstream>
#include <string>

namespace scene_detail {

/// Opens path for reading with mode. False, with in left closed, when the file
/// cannot be opened or path names a folder (which the system opens but
/// cannot read as a file).
bool OpenForReading(const std::string& path, std::ios::openmode mode, std::ifstream* in);

}  // namespace scene_detail
