// A data set folder for the fuzz targets that need meshes and a dictionary.
#pragma once

#include <string>

namespace fuzz {

/// A folder holding lig/plant.dsp (the sample dictionary, with a type whose
/// mesh is truncated and one with a backslash path) and smb/ with the sample
/// meshes; made once per process and removed at exit. Returns the folder
/// with its trailing separator.
const std::string& DataSet();

/// Aborts with a message when cond is false: an invariant of a reader broke.
void Check(bool cond, const char* what);

}  // namespace fuzz
