// A data set folder for the fuzz targets that need meshes and a dictionary.
#pragma once

#include <cstddef>
#include <string>

#include "fuzz_check.h"

namespace fuzz {

/// A folder holding lig/plant.dsp (the sample dictionary, with a type whose
/// mesh is truncated and one with a backslash path) and smb/ with the sample
/// meshes and a FIFO, pipe.smb; made once per process and removed at exit. Returns the folder
/// with its trailing separator.
const std::string& DataSet();

/// Between construction and destruction, follows the heap bytes the process
/// asks for and gives back (through the sanitizer's allocation hooks), so
/// that a target can bound what a reader takes per input byte. One at a time.
class HeapWatch {
 public:
  HeapWatch();
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;
  /// The most bytes held at once beyond those held at construction.
  std::size_t Peak() const;
};

}  // namespace fuzz
