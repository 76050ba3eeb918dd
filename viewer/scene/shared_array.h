// A read-only array that its copies share.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace ramulo {

/// An array filled whole and read only afterwards. Copies share one storage,
/// freed with the last copy; since nothing changes an element in place, no
/// holder can tell that it shares. An empty array holds no storage.
template <typename T>
class SharedArray {
 public:
  using value_type = T;
  using const_iterator = const T*;

  SharedArray() = default;

  /// Replaces the elements (this copy only; other holders keep theirs).
  SharedArray& operator=(std::vector<T> items) {
    items_ = items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items));
    return *this;
  }
  SharedArray& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  /// The element at i, which must be below size().
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  /// The first element, or null when empty; equal for arrays that share.
  const T* data() const { return items_ ? items_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace ramulo
