/*
 * Appends pointers to a chain whose first node is a member and whose later nodes come from a block
 * pool, which is why a move must repair pointers to the member.
 */
#include "scene/linked_list.h"

#include <utility>

CLinkedList::CLinkedList(CLinkedList&& other) noexcept { *this = std::move(other); }

CLinkedList& CLinkedList::operator=(CLinkedList&& other) noexcept {
  if (this != &other) {
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    count_ = std::exchange(other.count_, 0);
    first_ = std::exchange(other.first_, ListNode{});
    // The first node came along by value: point at this list's copy.
    if (head_ == &other.first_) head_ = &first_;
    if (tail_ == &other.first_) tail_ = &first_;
    // Blocks change owner without moving, so next pointers into them stay valid.
    nodes_ = std::move(other.nodes_);
  }
  return *this;
}

void CLinkedList::AddTail(void* p) {
  // head_ is null exactly when first_ is free.
  ListNode* node = head_ == nullptr ? &first_ : nodes_.Take();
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
  nodes_.Clear();
  first_ = ListNode{};
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
}

std::size_t CLinkedList::NodeBytes() const { return nodes_.HeapBytes(); }
