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

/// What writing a data set takes, from the options alone.
struct Needs {
  std::vector<int64_t> organsPerFrame;
  uint64_t memoryBytes = 0;  ///< the most held at once while writing
  uint64_t diskBytes = 0;    ///< every file written
};
/// What the process may still take.
struct Room {
  uint64_t memoryBytes = 0;  ///< the least of free memory and the process's limits
  uint64_t diskBytes = 0;    ///< free space where the data set goes, for this user
};

/// The needs of options (already in range).
Needs Estimate(const Options& options);
/// The room left now for a data set written below out (or the nearest folder
/// above it that exists).
Room Available(const std::filesystem::path& out);
/// Empty when needs fit in room; otherwise why not, naming memory or disk.
std::string WhyItCannotFit(const Needs& needs, const Room& room);

/// Writes the data set below out (created when missing). Each file is written
/// under a temporary name beside its own and renamed once every file is
/// complete, so that a failure leaves no partial file and the files out held
/// before untouched. False with a message in error when the options are out of
/// range, the data set cannot fit in the memory or disk left (refused before
/// anything is written), or a file cannot be written.
bool WriteSamplePlant(const std::filesystem::path& out, const Options& options, Written* written,
                      std::string* error);

/// The bytes of the two sample meshes.
std::vector<unsigned char> InternodeMeshBytes();
std::vector<unsigned char> LeafMeshBytes();

}  // namespace ramulo::sample
