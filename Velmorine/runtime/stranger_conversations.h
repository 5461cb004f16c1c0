#pragma once

// The conversations the history keeps of devices that are not the user's contacts, in the order
// they were last written to. Identities cost nothing to make, so the history keeps a fixed number
// of such conversations within a fixed number of bytes: past either, the conversation written
// least lately gives way (all of it, receipts too) to the one being written, so that a device that
// wrote lately stays, shown, whatever came before it. A conversation the user took part in is
// never here. Confined to the runtime's queue, as its owner is.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/runtime/stranger_keep.h"

namespace velmorine::runtime {

class StrangerConversations {
 public:
  // Whether what the history held when it opened was learnt.
  bool known() const { return known_; }
  // The strangers the history holds, each with the sequence of its newest record; written before
  // anything noted since, in that order.
  void learn(const std::vector<std::pair<std::string, int64_t>>& newest);
  // The stranger `peer` (lower case, as every peer here) is being written to now.
  void wrote(const std::string& peer);
  // The conversation is gone from the history, or no longer a stranger's.
  void forget(const std::string& peer);
  // Forgets those `stays` does not keep.
  void keepOnly(const std::function<bool(const std::string& peer)>& stays);
  bool holds(const std::string& peer) const { return turnOf_.contains(peer); }
  size_t size() const { return turnOf_.size(); }

  // What all strangers keep together, and what `keptOf` says one conversation keeps.
  struct Room {
    int64_t together = 0;
    std::function<int64_t(const std::string& peer)> keptOf;
  };
  // The conversations that give way, written least lately first, so that those left (with the
  // one of `writer`, held or new) number at most the bound's and keep, with `asked` bytes more,
  // at most its bytes together; once past either, to an eighth below both. Never `writer`'s,
  // nor one `spared` holds; fewer when those alone are over the bound.
  std::vector<std::string> givingWay(const std::optional<std::string>& writer, int64_t asked,
                                     const StrangerKeepBound& bound, const Room& room,
                                     const std::set<std::string>& spared) const;

 private:
  bool known_ = false;
  uint64_t turn_ = 0;
  std::map<std::string, uint64_t> turnOf_;
  std::map<uint64_t, std::string> byTurn_;  // least lately first
};

}  // namespace velmorine::runtime
