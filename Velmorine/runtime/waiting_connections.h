#pragma once

// Incoming connections waiting, unread, for the handshake allowance (handshake_allowance.h),
// answered in turn by address: each address with a connection waiting takes its turn, its
// oldest first, and goes to the back of the line. Addresses cost a stranger little, but a
// device on an address of its own then waits behind at most one connection of each address
// waiting (the addresses waiting divided by the rate answered), however many connections the
// others keep opening.
//
// The places are shared by address too. At `perAddress` connections from one address its
// oldest makes way; once every place is taken, the address holding the most gives up its
// oldest, among equal holdings the newcomer's own. Where every address holds one, the newcomer
// takes the place of the one whose address was the busiest lately (HandshakeAllowance::lately),
// if that is busier than its own, and otherwise finds no place: a flood from many addresses
// turns over among its own, and a connection waiting alone from an address that connects
// seldom, as a device does, is answered in its turn rather than cancelled.
//
// Times are the caller's uptime, so tests drive it by hand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/runtime/handshake_allowance.h"

namespace velmorine::runtime {

template <typename Connection>
class WaitingConnections {
 public:
  WaitingConnections(size_t capacity, size_t perAddress)
      : capacity_(capacity), perAddress_(perAddress) {}

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The addresses with a connection waiting.
  size_t addresses() const { return turns_.size(); }
  size_t waitingFrom(const std::string& host) const {
    const auto found = byAddress_.find(host);
    return found == byAddress_.end() ? 0 : found->second.size();
  }

  // Keeps `connection` from `host`, which arrived at `since` (`quiet` as `allowance` found its
  // address). What no longer waits for it is handed back to be cancelled: the one that made
  // way, or the newcomer itself when it finds no place.
  std::optional<Connection> enter(Connection connection, const std::string& host, bool quiet,
                                  double since, const HandshakeAllowance& allowance) {
    std::optional<Connection> out;
    auto own = byAddress_.find(host);
    const size_t held = own == byAddress_.end() ? 0 : own->second.size();
    if (held >= perAddress_) {
      out = takeOldest(host, true);
    } else if (size_ >= capacity_) {
      const auto most = mostHeldOtherThan(host);
      if (most && byAddress_.at(*most).size() > held + 1) {
        out = takeOldest(*most, false);
      } else if (held > 0) {
        out = takeOldest(host, true);
      } else if (const auto busiest = busiestOtherThan(host, since, allowance);
                 busiest && allowance.lately(*busiest, since) > allowance.lately(host, since)) {
        out = takeOldest(*busiest, false);
      } else {
        return connection;
      }
    }
    own = byAddress_.find(host);
    if (own == byAddress_.end()) {
      own = byAddress_.emplace(host, std::deque<Entry>{}).first;
      turns_.push_back(host);
    }
    own->second.push_back({std::move(connection), quiet, since});
    ++size_;
    return out;
  }

  struct Answered {
    std::vector<Connection> answered;  // to be taken as sessions
    std::vector<Connection> expired;   // waited `deadline` or longer, to be cancelled
  };
  // Answers the waiting connections `allowance` lets in at `now`: each address in its turn, one
  // connection each, then to the back of the line, round after round.
  Answered answer(HandshakeAllowance& allowance, double now, double deadline) {
    Answered result;
    for (auto& [host, entries] : byAddress_) {
      while (!entries.empty() && now - entries.front().since >= deadline) {
        result.expired.push_back(std::move(entries.front().connection));
        entries.pop_front();
        --size_;
      }
    }
    // Round after round, while the allowance answers any.
    for (size_t before = SIZE_MAX; before != result.answered.size();) {
      before = result.answered.size();
      std::deque<std::string> waiting, served;
      for (auto& host : turns_) {
        auto& entries = byAddress_.at(host);
        if (entries.empty()) continue;
        if (!allowance.take(host, entries.front().quiet, now)) {
          waiting.push_back(std::move(host));
          continue;
        }
        result.answered.push_back(std::move(entries.front().connection));
        entries.pop_front();
        --size_;
        if (!entries.empty()) served.push_back(std::move(host));
      }
      waiting.insert(waiting.end(), std::make_move_iterator(served.begin()),
                     std::make_move_iterator(served.end()));
      turns_ = std::move(waiting);
    }
    std::erase_if(byAddress_, [](const auto& entry) { return entry.second.empty(); });
    return result;
  }

  // Every connection waiting, to be cancelled; none waits afterwards.
  std::vector<Connection> takeAll() {
    std::vector<Connection> all;
    for (auto& [host, entries] : byAddress_) {
      for (auto& entry : entries) all.push_back(std::move(entry.connection));
    }
    byAddress_.clear();
    turns_.clear();
    size_ = 0;
    return all;
  }

 private:
  struct Entry {
    Connection connection;
    bool quiet = false;
    double since = 0;
  };

  // The address other than `host` holding the most; among equals the one whose oldest came
  // first.
  std::optional<std::string> mostHeldOtherThan(const std::string& host) const {
    const std::pair<const std::string, std::deque<Entry>>* most = nullptr;
    for (const auto& entry : byAddress_) {
      if (entry.first == host) continue;
      if (!most || entry.second.size() > most->second.size() ||
          (entry.second.size() == most->second.size() &&
           entry.second.front().since < most->second.front().since)) {
        most = &entry;
      }
    }
    if (!most) return std::nullopt;
    return most->first;
  }
  // The address other than `host` that was the busiest lately.
  std::optional<std::string> busiestOtherThan(const std::string& host, double now,
                                              const HandshakeAllowance& allowance) const {
    std::optional<std::string> busiest;
    double most = 0;
    for (const auto& [address, entries] : byAddress_) {
      if (address == host) continue;
      const double lately = allowance.lately(address, now);
      if (!busiest || lately > most) {
        busiest = address;
        most = lately;
      }
    }
    return busiest;
  }
  // Takes `host`'s oldest out; an address left with none leaves the line, unless `renewed` by
  // the newcomer that takes its place.
  Connection takeOldest(const std::string& host, bool renewed) {
    auto& entries = byAddress_.at(host);
    Connection oldest = std::move(entries.front().connection);
    entries.pop_front();
    --size_;
    if (entries.empty() && !renewed) {
      byAddress_.erase(host);
      std::erase(turns_, host);
    }
    return oldest;
  }

  const size_t capacity_;
  const size_t perAddress_;
  std::map<std::string, std::deque<Entry>> byAddress_;  // each address's, oldest first
  std::deque<std::string> turns_;  // the addresses waiting, the next to be answered first
  size_t size_ = 0;
};

}  // namespace velmorine::runtime
