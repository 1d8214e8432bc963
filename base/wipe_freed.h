// Zeroing of heap memory as it is freed, for the time secrets pass through
// the process. The AWS client copies keys, tokens and decrypted values into
// many short-lived buffers (answers, parsed documents, the request buffers
// of libcurl and OpenSSL); freed as usual, their bytes would stay in the
// heap for anyone who can read the process's memory.
#pragma once

#include <cstddef>

namespace base {

/// While at least one is alive, every block freed through operator delete
/// is zeroed first. Use from any thread; they nest. Builds with a sanitizer
/// keep the sanitizer's own operator delete, and do not zero.
class WipeFreedMemory {
 public:
  WipeFreedMemory();
  ~WipeFreedMemory();
  WipeFreedMemory(const WipeFreedMemory&) = delete;
  WipeFreedMemory& operator=(const WipeFreedMemory&) = delete;
};

/// Allocator functions for C libraries that take their own (libcurl,
/// OpenSSL): like realloc and free, but a block is always zeroed before it
/// is freed, and a block that realloc moves leaves no copy behind. Blocks
/// come from malloc, and may be handed to free.
void* WipingRealloc(void* block, std::size_t size);
void WipingFree(void* block);

}  // namespace base
