/*
 * Keeps a running total of the usable heap bytes passing through the replaced operator new and
 * delete, and its highest value. Constructing a PeakHeap moves the shared base and peak to the
 * present total, so only one can measure at a time.
 */
#include "allocation_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace scene_test {
namespace {

std::atomic<std::ptrdiff_t> held{0};
std::atomic<std::ptrdiff_t> peak{0};
std::atomic<std::ptrdiff_t> base{0};

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::ptrdiff_t now = held += static_cast<std::ptrdiff_t>(::malloc_usable_size(p));
  std::ptrdiff_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once now is stored or another thread has
  // stored a peak at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  held -= static_cast<std::ptrdiff_t>(::malloc_usable_size(p));
  std::free(p);
}

}  // namespace

PeakHeap::PeakHeap() {
  base = held.load();
  peak = base.load();
}

PeakHeap::~PeakHeap() = default;

std::size_t PeakHeap::Peak() const { return static_cast<std::size_t>(peak.load() - base.load()); }

std::ptrdiff_t PeakHeap::Now() const { return held.load() - base.load(); }

}  // namespace scene_test

void* operator new(std::size_t n) { return scene_test::Allocate(n); }
void* operator new[](std::size_t n) { return scene_test::Allocate(n); }
void operator delete(void* p) noexcept { scene_test::Release(p); }
void operator delete[](void* p) noexcept { scene_test::Release(p); }
void operator delete(void* p, std::size_t) noexcept { scene_test::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { scene_test::Release(p); }
