// Elements handed out from blocks that grow from a few to a cap: a long run
// of small objects costs few allocations, and none moves once handed out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace ramulo::detail {

/// Owns every element it hands out until Clear or its destruction. Blocks
/// double from kFirst elements (small pools stay small) to kLargest, which
/// bounds the unused end of the last block. The blocks chain through a header
/// of their own, so an empty pool holds nothing and a pool of one block holds
/// exactly that block.
template <typename T, std::size_t kFirst, std::size_t kLargest>
class BlockPool {
  static_assert(std::is_trivially_destructible_v<T>, "elements are released with their block");
  static_assert(kFirst >= 1 && kFirst <= kLargest);

 public:
  BlockPool() = default;
  ~BlockPool() { Release(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  BlockPool(BlockPool&& other) noexcept { *this = std::move(other); }
  BlockPool& operator=(BlockPool&& other) noexcept {
    if (this != &other) {
      Release();
      first_ = std::exchange(other.first_, nullptr);
      last_ = std::exchange(other.last_, nullptr);
      used_ = std::exchange(other.used_, 0);
      spare_ = std::exchange(other.spare_, nullptr);
    }
    return *this;
  }

  /// A new element, default-initialised; from a retired block before a new
  /// one. May throw std::bad_alloc.
  T* Take() {
    if (last_ == nullptr || used_ == last_->size) {
      Block* block = spare_;
      if (block != nullptr) {
        spare_ = block->next;
        block->next = nullptr;
      } else {
        const std::size_t size = last_ == nullptr ? kFirst : std::min(last_->size * 2, kLargest);
        void* raw = ::operator new(kItemsOffset + size * sizeof(T));
        block = ::new (raw) Block{nullptr, size};
      }
      (last_ == nullptr ? first_ : last_->next) = block;
      last_ = block;
      used_ = 0;
    }
    void* slot = reinterpret_cast<unsigned char*>(last_) + kItemsOffset + used_ * sizeof(T);
    ++used_;
    return ::new (slot) T;
  }
  /// Takes over every block of other, which is left empty; what other handed
  /// out stays where it is and is owned here.
  void Adopt(BlockPool&& other) noexcept {
    if (other.first_ == nullptr || &other == this) return;
    (last_ == nullptr ? first_ : last_->next) = std::exchange(other.first_, nullptr);
    last_ = std::exchange(other.last_, nullptr);
    used_ = std::exchange(other.used_, 0);
  }
  /// Frees every block.
  void Clear() { *this = BlockPool(); }
  /// Gives up every element but keeps the blocks as spares, which Take fills
  /// again (here, or in another pool through TakeSpares) before it asks the
  /// allocator for more: a pool emptied and filled again with as many
  /// elements costs no allocation and no fresh page.
  void Retire() noexcept {
    if (first_ == nullptr) return;
    last_->next = spare_;
    spare_ = std::exchange(first_, nullptr);
    last_ = nullptr;
    used_ = 0;
  }
  /// Moves the spares of other here.
  void TakeSpares(BlockPool& other) noexcept {
    if (other.spare_ == nullptr || &other == this) return;
    Block* end = other.spare_;
    while (end->next != nullptr) end = end->next;
    end->next = spare_;
    spare_ = std::exchange(other.spare_, nullptr);
  }
  /// Heap bytes held by the blocks, their headers included.
  std::size_t HeapBytes() const {
    std::size_t bytes = 0;
    for (const Block* chain : {first_, spare_}) {
      for (const Block* b = chain; b != nullptr; b = b->next) bytes += kItemsOffset + b->size * sizeof(T);
    }
    return bytes;
  }

 private:
  struct Block {
    Block* next;
    std::size_t size;  // elements
  };
  // The elements follow the header at their own alignment.
  static constexpr std::size_t kItemsOffset = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  // Oldest first, as they were taken: the allocator then reuses the space
  // for the next pool of the same sizes rather than handing it back.
  void Release() noexcept {
    for (Block** chain : {&first_, &spare_}) {
      while (*chain != nullptr) {
        Block* next = (*chain)->next;
        ::operator delete(static_cast<void*>(*chain));
        *chain = next;
      }
    }
    last_ = nullptr;
    used_ = 0;
  }

  Block* first_ = nullptr;  // the oldest block; each names the one after
  Block* last_ = nullptr;   // the newest, where elements are taken
  std::size_t used_ = 0;    // elements taken from the newest block
  Block* spare_ = nullptr;  // retired blocks, oldest first
};

}  // namespace ramulo::detail
