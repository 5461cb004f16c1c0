#pragma once

// How many handshakes strangers may make this device answer. Each incoming connection costs the
// answer to its first handshake message (key agreements) before anything says who is calling,
// and a made-up device that redials as soon as it is closed costs that again and again. So an
// incoming connection takes a token from its address's bucket and one from the bucket of all
// addresses (a small burst, then a steady rate); without one it waits, unread, before any
// cryptography is done. An address that was quiet a while draws on a small reserve of its own
// when the shared bucket is empty, so that a flood from busy addresses leaves a device arriving
// from elsewhere a way in.
//
// Who calls is known only once the handshake is over, so an address stands for it: an address
// from which the user's contact proved its key is never refused, also after a restart (the
// store keeps the addresses with the contacts' trust records). That earns its connections no
// place and no standing (they still prove a key like any other); it only lets them be answered.
// Our own dials never come here. Times are the caller's uptime, so tests drive it by hand.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::runtime {

class HandshakeAllowance {
 public:
  struct Rate {
    double burst;
    double perSecond;
  };
  // A device's burst is a control session and a few data sessions; the shared burst fills every
  // handshake place twice over. The steady rates keep what strangers cost a few hundredths of a
  // core.
  static constexpr Rate kPerAddress{16, 16};
  static constexpr Rate kTotal{64, 32};
  // For addresses heard from no connection within kQuiet.
  static constexpr Rate kQuietAddresses{8, 4};
  static constexpr double kQuiet = 10.0;
  // How long a connection counts towards how busy its address is lately: one a second is about
  // 60, one every 15 seconds about 4, one alone 1.
  static constexpr double kLately = 60.0;
  // Addresses remembered; past them the ones longest unheard are forgotten (a forgotten one
  // starts again with a full bucket and counts as never heard, and the shared buckets still
  // hold).
  static constexpr size_t kAddresses = 1024;
  static constexpr size_t kContactAddresses = 64;

  // Whether a connection from `host` (empty when unknown) arriving at uptime `now` is answered
  // at once: `arrive`, then `take`.
  bool admit(const std::string& host, double now) {
    return isContactAddress(host) || take(host, arrive(host, now), now);
  }
  // A connection from `host` arrived: whether its address was quiet until then.
  bool arrive(const std::string& host, double now);
  // How many connections came from `host` lately, each counting less as it ages (kLately).
  double lately(const std::string& host, double now) const;
  // Takes the tokens for answering a connection from `host` at `now`, if there are any; `quiet`
  // as its arrival found it. A connection that waits asks again, with what it found.
  bool take(const std::string& host, bool quiet, double now);
  // The same from the reserve for quiet addresses alone, for a connection that would otherwise
  // wait behind others: false for one that was not quiet.
  bool takeReserve(const std::string& host, bool quiet, double now);
  // The user's contact proved its key on a connection with `host`.
  void contactProven(const std::string& host, double now);
  // Addresses where contacts proved their keys before this device started, the newest first:
  // remembered as older than any proven since.
  void rememberContacts(const std::vector<std::string>& hosts);
  bool isContactAddress(const std::string& host) const { return contacts_.contains(host); }

 private:
  // Full until first drawn on.
  struct Bucket {
    double tokens;
    std::optional<double> at = std::nullopt;
    void refill(const Rate& rate, double now);
  };
  struct Address {
    Bucket bucket;
    double heard = 0;
    double lately = 0;  // as at `heard`
  };

  Address& address(const std::string& host, double now);
  void forgetOldestAddress();

  std::map<std::string, Address> addresses_;
  std::map<std::string, double> contacts_;  // by when a contact last proved its key there
  Bucket total_{kTotal.burst};
  Bucket quiet_{kQuietAddresses.burst};
};

}  // namespace velmorine::runtime
