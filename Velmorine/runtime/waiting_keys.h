#pragma once

// The keys that proved themselves as one device while its changed key waits for the user, each
// with the address it proved itself from, the most lately proven first. Anyone may present keys
// in a device's name, as many as it likes; the device itself proves its own key again and again
// from its own address. So past the bound the key that gives way is one of the address holding
// the most keys, its least lately proven first: an address that floods pushes out only its own
// keys, and a key proven again moves to the front. The key the user chose never gives way, and no
// key is held that the user did not choose.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmorine::runtime {

class WaitingKeys {
 public:
  using Key = std::vector<uint8_t>;

  // How many keys of one device wait at most, the one chosen among them.
  static constexpr size_t kBound = 16;

  // `key` proved itself from `host`: it comes first, and past the bound another gives way.
  void prove(Key key, std::string host);
  // The user chose `key` among those that wait: it stays in place of any chosen before. False,
  // and nothing chosen, when it waits no more.
  bool hold(const Key& key);

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  // The most lately proven key; there must be one.
  const Key& newest() const { return keys_.front().key; }
  // Every key that waits, the most lately proven first.
  std::vector<Key> keys() const;

 private:
  struct Proven {
    Key key;
    std::string host;
  };
  // The index of the key that gives way: never the one held.
  size_t givingWay() const;

  std::vector<Proven> keys_;
  Key held_;
};

}  // namespace velmorine::runtime
