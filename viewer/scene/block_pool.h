// Elements handed out from blocks that grow from a few to a cap: a long run
// of small objects costs few allocations, and none moves once handed out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ramulo::detail {

/// Owns every element it hands out until Clear or its destruction. Blocks
/// double from kFirst elements (small pools stay small) to kLargest, which
/// bounds the unused end of the last block.
template <typename T, std::size_t kFirst, std::size_t kLargest>
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  BlockPool(BlockPool&& other) noexcept { *this = std::move(other); }
  BlockPool& operator=(BlockPool&& other) noexcept {
    if (this != &other) {
      blocks_ = std::exchange(other.blocks_, {});
      used_ = std::exchange(other.used_, 0);
      size_ = std::exchange(other.size_, 0);
      elements_ = std::exchange(other.elements_, 0);
    }
    return *this;
  }

  /// A new element, default-initialised. May throw std::bad_alloc.
  T* Take() {
    if (used_ == size_) {
      const std::size_t size = blocks_.empty() ? kFirst : std::min(size_ * 2, kLargest);
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(size));
      size_ = size;
      used_ = 0;
      elements_ += size;
    }
    return &blocks_.back()[used_++];
  }
  /// Frees every block.
  void Clear() { *this = BlockPool(); }
  /// Heap bytes held by the blocks and their index.
  std::size_t HeapBytes() const { return elements_ * sizeof(T) + blocks_.capacity() * sizeof(blocks_[0]); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t used_ = 0;      // elements taken from the last block
  std::size_t size_ = 0;      // elements of the last block
  std::size_t elements_ = 0;  // elements of all blocks
};

}  // namespace ramulo::detail
