// A synthetic plant that grows over several frames, written as a Ramulo data
// set: <out>/lig/ with one .lig and .dsp per frame and growth.ani, <out>/smb/
// with the meshes. Output depends on the options only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ramulo::sample {

struct Options {
  int frames = 4;
  int64_t organs = 400;  ///< organs of the last frame
  uint64_t seed = 1;
};

/// What was written, as paths below the output folder.
struct Written {
  std::vector<std::filesystem::path> ligFiles;
  std::filesystem::path aniFile;
  std::vector<std::filesystem::path> meshFiles;
  std::vector<int64_t> organsPerFrame;
};

/// Organ type ids of the sample.
enum TypeId : int32_t { kInternode = 1, kLeaf = 2, kFruit = 3, kApex = 4 };

/// Writes the data set below out (created when missing). False with a
/// message in error when the options are out of range or a file cannot be
/// written.
bool WriteSamplePlant(const std::filesystem::path& out, const Options& options, Written* written,
                      std::string* error);

/// The bytes of the two sample meshes.
std::vector<unsigned char> InternodeMeshBytes();
std::vector<unsigned char> LeafMeshBytes();

}  // namespace ramulo::sample
