// The viewer's singly linked list of untyped pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene/block_pool.h"

/// One element: the stored pointer, then the next node (null at the end).
struct ListNode {
  void* data = nullptr;
  ListNode* next = nullptr;
};

/// Singly linked list of untyped pointers with head, tail and count. It never
/// frees what its pointers point to; whoever filled it does. The first node
/// lives in the list itself and the others are carved from blocks the list
/// owns, so a list of one element allocates nothing and a long list costs one
/// node per element and few allocations. A node stays where it is until
/// RemoveAll, except that moving a list moves its first node with it.
class CLinkedList {
 public:
  CLinkedList() = default;
  ~CLinkedList() = default;
  CLinkedList(const CLinkedList&) = delete;
  CLinkedList& operator=(const CLinkedList&) = delete;
  CLinkedList(CLinkedList&& other) noexcept;
  CLinkedList& operator=(CLinkedList&& other) noexcept;

  /// Appends p after the tail. May throw std::bad_alloc.
  void AddTail(void* p);
  /// First node, or null for an empty list.
  ListNode* GetHead() const { return head_; }
  ListNode* GetTail() const { return tail_; }
  int32_t GetCount() const { return count_; }
  /// Frees every node; the pointees are left alone.
  void RemoveAll();
  /// Heap bytes held by the node blocks.
  std::size_t NodeBytes() const;

 private:
  ListNode* head_ = nullptr;
  ListNode* tail_ = nullptr;
  int32_t count_ = 0;
  ListNode first_;
  ramulo::detail::BlockPool<ListNode, 2, 4096> nodes_;
};
