#pragma once

// Freed heap goes back to the system after a large release. glibc keeps the pages of freed
// blocks in its arenas, so without a trim the resident size stays at its peak after, say, many
// large offers end at once or a large receive commits, though the heap itself fell.

#include <cstdint>

namespace velmorine::runtime {

class HeapGiveBack {
 public:
  static constexpr std::uint64_t kReleasedBytes = 8ull << 20;

  // Called once a tick with what the large, short-lived holders hold now. Once that fell by
  // kReleasedBytes from its highest since the last trim, the next call trims: by then the
  // snapshots that still shared the released blocks have been replaced. Gives whether it did.
  bool note(std::uint64_t held);

 private:
  std::uint64_t peak_ = 0;
  bool due_ = false;
};

// Hands the free pages at the top and inside the heap's arenas back to the system.
void trimHeap();

}  // namespace velmorine::runtime
