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
/// of their own, so an empty pool holds nothing beyond its two words and a
/// pool of one block holds exactly that block. With kSpares, a pool can also
/// keep the blocks of elements it gave up (Retire) and fill them again before
/// it allocates.
template <typename T, std::size_t kFirst, std::size_t kLargest, bool kSpares = false>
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
      last_ = std::exchange(other.last_, nullptr);
      used_ = std::exchange(other.used_, 0);
      if constexpr (kSpares) spare_ = std::exchange(other.spare_, nullptr);
    }
    return *this;
  }

  /// A new element, default-initialised; from a retired block before a new
  /// one. May throw std::bad_alloc.
  T* Take() {
    if (last_ == nullptr || used_ == last_->size) {
      Block* block = nullptr;
      if constexpr (kSpares) {
        if (spare_ != nullptr) block = std::exchange(spare_, spare_->previous);
      }
      if (block == nullptr) {
        const std::size_t size = last_ == nullptr ? kFirst : std::min(last_->size * 2, kLargest);
        block = ::new (::operator new(kItemsOffset + size * sizeof(T))) Block{nullptr, size};
      }
      block->previous = last_;
      last_ = block;
      used_ = 0;
    }
    void* slot = reinterpret_cast<unsigned char*>(last_) + kItemsOffset + used_ * sizeof(T);
    ++used_;
    return ::new (slot) T;
  }
  /// Takes over every block of other, which is left with its spares only;
  /// what other handed out stays where it is and is owned here.
  void Adopt(BlockPool&& other) noexcept {
    if (other.last_ == nullptr || &other == this) return;
    Oldest(other.last_)->previous = last_;
    last_ = std::exchange(other.last_, nullptr);
    used_ = std::exchange(other.used_, 0);
  }
  /// Frees every block.
  void Clear() { *this = BlockPool(); }
  /// Gives up every element but keeps the blocks as spares, which Take fills
  /// again (here, or in another pool through TakeSpares) before it asks the
  /// allocator for more: a pool emptied and filled again with as many
  /// elements costs no allocation and no fresh page.
  void Retire() noexcept
    requires kSpares
  {
    if (last_ == nullptr) return;
    Oldest(last_)->previous = spare_;
    spare_ = std::exchange(last_, nullptr);
    used_ = 0;
  }
  /// Moves the spares of other here.
  void TakeSpares(BlockPool& other) noexcept
    requires kSpares
  {
    if (other.spare_ == nullptr || &other == this) return;
    Oldest(other.spare_)->previous = spare_;
    spare_ = std::exchange(other.spare_, nullptr);
  }
  /// Heap bytes held by the blocks (spares included), their headers included.
  std::size_t HeapBytes() const {
    std::size_t bytes = Bytes(last_);
    if constexpr (kSpares) bytes += Bytes(spare_);
    return bytes;
  }

 private:
  struct Block {
    Block* previous;
    std::size_t size;  // elements
  };
  struct NoSpares {};
  // The elements follow the header at their own alignment.
  static constexpr std::size_t kItemsOffset = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static Block* Oldest(Block* b) {
    while (b->previous != nullptr) b = b->previous;
    return b;
  }
  static std::size_t Bytes(const Block* b) {
    std::size_t bytes = 0;
    for (; b != nullptr; b = b->previous) bytes += kItemsOffset + b->size * sizeof(T);
    return bytes;
  }
  static void Free(Block* b) noexcept {
    while (b != nullptr) ::operator delete(static_cast<void*>(std::exchange(b, b->previous)));
  }
  void Release() noexcept {
    Free(std::exchange(last_, nullptr));
    if constexpr (kSpares) Free(std::exchange(spare_, nullptr));
    used_ = 0;
  }

  Block* last_ = nullptr;  // the newest block; each names the one before
  std::size_t used_ = 0;   // elements taken from the newest block
  [[no_unique_address]] std::conditional_t<kSpares, Block*, NoSpares> spare_{};  // retired blocks
};

}  // namespace ramulo::detail
