// The runtime queue's key made without its friends: out of bytes with std::bit_cast (the key
// is not trivially copyable), through a class of one's own derived from it (it is final), or in
// a specialisation of one of the runtime's member templates, written here (the runtime is no
// friend of the key; only its constructor is).
// Expected of the compiler: no matching function for call to 'bit_cast'
// Expected of the compiler: is marked 'final'
// Expected of the compiler: calling a private constructor of class

#include <array>
#include <bit>
#include <cstddef>

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

struct Forged : RuntimeQueue::Key {
  Forged() {}
};

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    RuntimeQueue own{std::bit_cast<RuntimeQueue::Key>(std::array<std::byte, 8>{}), "own"};
    assertOnRuntimeQueue(own);
    (void)transfers.hiddenTransfers_.size();
  });
}

struct Specialised {};

template <>
bool VelRuntime::runAgainstStore<Specialised>(std::string_view, Specialised&&) {
  RuntimeQueue own{RuntimeQueue::Key{}, "own"};
  own.sync([this, &own] {
    assertOnRuntimeQueue(own);
    ++generation;
  });
  return true;
}

}  // namespace velmorine::runtime
