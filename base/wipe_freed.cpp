#include "base/wipe_freed.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace base {
namespace {

std::atomic<int> g_scopes{0};

void zero(void* block) {
  if (block != nullptr) explicit_bzero(block, malloc_usable_size(block));
}

}  // namespace

WipeFreedMemory::WipeFreedMemory() { g_scopes.fetch_add(1, std::memory_order_relaxed); }
WipeFreedMemory::~WipeFreedMemory() { g_scopes.fetch_sub(1, std::memory_order_relaxed); }

void* WipingRealloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  const std::size_t old_size = malloc_usable_size(block);
  void* moved = std::malloc(size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;  // the old block stays the caller's
  memcpy(moved, block, old_size < size ? old_size : size);
  WipingFree(block);
  return moved;
}

void WipingFree(void* block) {
  zero(block);
  std::free(block);
}

}  // namespace base

// libstdc++'s operator new takes its blocks from malloc (aligned ones from
// aligned_alloc), so these give them back to free. A sanitizer brings its
// own pair, which must stay.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PKTGRAB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PKTGRAB_SANITIZED 1
#endif
#endif

#ifndef PKTGRAB_SANITIZED
namespace {

void release(void* block) noexcept {
  if (base::g_scopes.load(std::memory_order_relaxed) > 0) base::zero(block);
  std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
#endif
