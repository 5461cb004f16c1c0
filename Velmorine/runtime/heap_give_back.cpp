/*
 * Tracks a peak of held bytes and trims the heap on the call after it fell by kReleasedBytes.
 */
#include "Velmorine/runtime/heap_give_back.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmorine::runtime {

bool HeapGiveBack::note(std::uint64_t held) {
  const bool trim = due_;
  due_ = false;
  if (trim) trimHeap();
  if (held > peak_) peak_ = held;
  if (peak_ - held >= kReleasedBytes) {
    due_ = true;
    peak_ = held;
  }
  return trim;
}

void trimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace velmorine::runtime
