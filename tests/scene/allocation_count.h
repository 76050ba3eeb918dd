// Counts the heap bytes the process holds, through a replacement of the
// global operator new and delete (allocation_count.cpp), to measure what a
// reader takes.
#pragma once

#include <cstddef>

namespace scene_test {

/// Between construction and destruction, records the most heap bytes held
/// beyond those held at construction.
class PeakHeap {
 public:
  PeakHeap();
  ~PeakHeap();
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  /// The most bytes held at once beyond the start, so far.
  std::size_t Peak() const;
  /// Bytes held now beyond the start.
  std::ptrdiff_t Now() const;
};

}  // namespace scene_test
