// The runtime's queue grants the role only as made with a key made in place. A key read out of
// storage, which no compiler refuses, stops the queue's making instead of granting the role on
// a thread of its own.

#include "Velmorine/runtime/runtime_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/Velmorine/runtime/runtime_queue_test_key.h"

namespace velmorine::runtime {
namespace {

struct HoldsAKey {
  RuntimeQueue::Key key;
};

void makeQueue(const RuntimeQueue::Key& key) {
  RuntimeQueue queue{key, "test.made"};
  queue.sync([&queue] { assertOnRuntimeQueue(queue); });
}

TEST(RuntimeQueueMaking, AKeyMadeInPlaceMakesAQueueThatGrantsTheRoleOnItsThread) {
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.made"};
  bool held = false;
  queue.sync([&] {
    assertOnRuntimeQueue(queue);
    held = true;
  });
  EXPECT_TRUE(held);
}

TEST(RuntimeQueueMaking, AKeyReadOutOfStorageStopsTheMaking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::string storage;
    std::function<void()> make;
  } cases[] = {
      {"a union member never made",
       [] {
         union Storage {
           RuntimeQueue::Key key;
           char byte;
           Storage() : byte(0) {}
           ~Storage() {}
         } storage;
         makeQueue(storage.key);
       }},
      {"bytes copied into a holder of a key",
       [] {
         alignas(HoldsAKey) unsigned char bytes[sizeof(HoldsAKey)] = {};
         const unsigned char source[sizeof(HoldsAKey)] = {};
         auto* holder = reinterpret_cast<HoldsAKey*>(bytes);
         std::memcpy(static_cast<void*>(holder), source, sizeof(HoldsAKey));
         makeQueue(holder->key);
       }},
      {"the bytes of a key made in place, copied",
       [] {
         const RuntimeQueue::Key& made = RuntimeQueueTestKey::key();
         alignas(HoldsAKey) unsigned char bytes[sizeof(HoldsAKey)];
         std::memcpy(bytes, static_cast<const void*>(&made), sizeof(HoldsAKey));
         makeQueue(reinterpret_cast<HoldsAKey*>(bytes)->key);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storage);
    EXPECT_DEATH(c.make(), "made with a key read out of storage");
  }
}

}  // namespace
}  // namespace velmorine::runtime
