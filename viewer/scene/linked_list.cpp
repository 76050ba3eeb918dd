#include "scene/linked_list.h"

#include <algorithm>
#include <utility>

namespace {
// Blocks double from a few nodes (small lists stay small) to a cap that
// keeps the waste of a half-used last block bounded.
constexpr std::size_t kFirstBlock = 4;
constexpr std::size_t kLargestBlock = 4096;
}  // namespace

CLinkedList::CLinkedList(CLinkedList&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      tail_(std::exchange(other.tail_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      blocks_(std::move(other.blocks_)),
      blockUsed_(std::exchange(other.blockUsed_, 0)),
      blockSize_(std::exchange(other.blockSize_, 0)) {
  other.blocks_.clear();
}

CLinkedList& CLinkedList::operator=(CLinkedList&& other) noexcept {
  if (this != &other) {
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    count_ = std::exchange(other.count_, 0);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    blockUsed_ = std::exchange(other.blockUsed_, 0);
    blockSize_ = std::exchange(other.blockSize_, 0);
  }
  return *this;
}

void CLinkedList::AddTail(void* p) {
  if (blockUsed_ == blockSize_) {
    const std::size_t size = blocks_.empty() ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::make_unique<ListNode[]>(size));
    blockSize_ = size;
    blockUsed_ = 0;
  }
  ListNode* node = &blocks_.back()[blockUsed_++];
  node->data = p;
  node->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
}

void CLinkedList::RemoveAll() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
  blockUsed_ = 0;
  blockSize_ = 0;
}

std::size_t CLinkedList::NodeBytes() const {
  std::size_t nodes = 0;
  std::size_t size = kFirstBlock;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    nodes += size;
    size = std::min(size * 2, kLargestBlock);
  }
  return nodes * sizeof(ListNode) + blocks_.capacity() * sizeof(blocks_[0]);
}
