// The one-second heartbeat, the runtime's side of discovery, and the hooks every peer session
// calls while it checks HELLO.

#include <tuple>

#include "Velmorine/network/network_status.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/network/trust_failure.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

// What the peer list shows of a device from its directory entry, less when its routes were
// last heard.
struct Sighting {
  std::string name;
  std::string platform;
  std::string fingerprint;
  bool online = false;
  std::vector<std::tuple<std::string, uint16_t, std::string>> routes;

  friend bool operator==(const Sighting&, const Sighting&) = default;
};

std::optional<Sighting> sightingOf(const network::PeerDirectory& directory,
                                   const std::string& deviceID, double now) {
  const auto found = directory.peers().find(deviceID);
  if (found == directory.peers().end()) return std::nullopt;
  const auto& announcement = found->second.announcement;
  Sighting sighting;
  sighting.name = announcement.displayName();
  sighting.platform = announcement.platform();
  sighting.fingerprint = announcement.fingerprint();
  for (const auto& route : found->second.routes) {
    sighting.online = sighting.online || route.isFresh(now);
    sighting.routes.emplace_back(route.host, route.port, route.interface);
  }
  return sighting;
}

}  // namespace

void VelRuntime::timerTick() {
  if (!lifecycle.networking()) return;
  const double now = uptime();
  reminderOutbox.expire(now);
  if (reminderSchedule.takeDialTurn(now, kOutboxPumpInterval)) {
    pumpOutbox();
    for (const auto& device : reminderOutbox.waitingPeers()) {
      const auto peer = directory.peers().find(device.text());
      if (peer != directory.peers().end() && peer->second.hasFreshRoute(now)) {
        sessions.dialWhenDue(device);
      }
    }
    askTrustedKeys();
  }
  const double pruneAt = uptime();
  directory.prune(pruneAt);
  // A text written before its device's key was known waits for it only while discovery still
  // knows the device.
  chat.giveUpUnqueued([&](const network::DeviceID& device) VEL_REQUIRES(runtimeQueue) {
    return directory.find(device.text()) != nullptr;
  });
  transfers.tick();
  chat.giveUpUnacknowledged();
  // What else makes a device the user's contact (a transfer sent or accepted) shows here.
  rememberContactAddresses();
  if (trustDesk) {
    runAgainstStore("keepClaim",
                    [&]() VEL_REQUIRES(runtimeQueue) { trustDesk->writeClaimsIfDue(now); });
  }
  snapshots.markDue();
  giveBackSpace();
}

void VelRuntime::askTrustedKeys() {
  if (!trustDesk) return;
  const double now = uptime();
  std::vector<KeyToProve> devices;
  for (const auto& [device, asked] : keys.dueProofs(now, kKeyProofInterval)) {
    // The change concerns the device's own contact: a lost record leaves no trusted key to prove.
    const auto key = trustDesk->pinnedKey(network::DeviceContact::ownOf(device).id());
    if (!key) continue;
    if (auto fingerprint = VEProtocol::fingerprint(*key)) {
      devices.push_back({device, std::move(*fingerprint), asked});
    }
  }
  for (const auto& asked : sessions.askToProveKeys(devices)) {
    keys.takeProofTurn(asked, now, kKeyProofInterval);
  }
}

std::optional<std::vector<uint8_t>> VelRuntime::makeAnnouncement() {
  if (!localID || !identity || !listener || listener->port() == 0) return std::nullopt;
  ++sequence;
  const std::string name =
      store ? store->document().preferences.displayName : store::AppPreferences().displayName;
  return VEProtocol::discoveryWithID(*localID, name, identity->fingerprint(), nonce,
                                     listener->port(), kAnnouncementCapabilities, sequence);
}

void VelRuntime::handleDiscovery(const std::vector<uint8_t>& datagram, const std::string& host,
                                 const std::string& interface) {
  if (!lifecycle.networking() || !localID) return;
  const auto announcement = VEProtocol::parseDiscovery(datagram, *localID);
  if (!announcement) return;
  const std::string deviceID = announcement->deviceID();
  const network::DeviceID device(deviceID);
  const auto seenBefore = sightingOf(directory, deviceID, uptime());
  const auto showingFailed = [&]() VEL_REQUIRES(runtimeQueue) {
    return trustDesk && trustDesk->showingFailed(device);
  };
  const bool failedBefore = showingFailed();
  // The directory decides what a datagram may change; a datagram ends no dial, handshake,
  // session or transfer: only a handshake of the new process proves a restart.
  const auto heard = directory.hear(*announcement, host, interface, uptime());
  if (heard.report) diagnose(*heard.report);
  if (heard.disagreesWithSession) return;
  if (heard.processChanged) diagnose("discovery.processChanged");
  // A dial that found the device's listener under a key not announced then goes again now.
  if (heard.answersDial) sessions.dial(device);
  // So does one that missed the device, met or not, for what waits for it: a device back from
  // a restart or a lost link is reached on its first announcement, not on a timer's next turn.
  if (heard.stored &&
      sessions.heardAgain(device, [&]() VEL_REQUIRES(runtimeQueue) { return awaited(device); })) {
    announceForDial();
  }
  // Kept as soon as agreed, so that a restart shows it whatever is announced before the next
  // session.
  if (heard.nameAgreed) {
    if (const auto vouched = directory.vouchedName(deviceID)) rememberPeerName(device, *vouched);
  }
  if (heard.stored) showFoundDevice(device, announcement->fingerprint());
  // A peer heard again as it was moves only its routes' last hearing: that waits for the next
  // snapshot, so hundreds of peers announcing cost at most 20 snapshots a second. So does a new
  // device that took the place of another from its own address: an address announcing devices
  // by the hundred churns its places with every datagram, and a whole snapshot each would
  // leave the runtime no time for anything else. A device refused a place changes nothing.
  // Past twenty shown changes in a second, the others wait for the paced snapshot as well.
  const bool newDevice = heard.stored && !seenBefore;
  const bool churned = heard.shortage == network::PlaceShortage::address;
  const bool shown = heard.processChanged || heard.nameAgreed || (newDevice && !churned) ||
                     failedBefore != showingFailed() ||
                     (seenBefore && seenBefore != sightingOf(directory, deviceID, uptime()));
  snapshots.markHeard(shown);
}

void VelRuntime::announceForDial() {
  const double now = uptime();
  if (announcedForDial && now - *announcedForDial < kDialAnnouncementInterval) return;
  announcedForDial = now;
  reannounce();
}

bool VelRuntime::awaited(const network::DeviceID& device) {
  return reminderOutbox.item(device) != nullptr || transfers.batchesWaitFor(device) ||
         chat.textsWaitFor(device);
}

void VelRuntime::showFoundDevice(const network::DeviceID& device, const std::string& fingerprint) {
  if (!trustDesk) return;
  runAgainstStore("unhidePeers",
                  [&]() VEL_REQUIRES(runtimeQueue) { trustDesk->showDevice(device, fingerprint); });
}

void VelRuntime::interfacesChanged(const std::vector<network::DiscoveryInterface>& interfaces) {
  diagnose("discovery.interfacesChanged");
  directory.updateInterfaces(interfaces);
  sessions.closeOffInterfaces(interfaces);
}

void VelRuntime::discoveryStatus(const std::vector<network::DiscoveryIssue>& found,
                                 size_t interfaceCount, size_t channels) {
  issues = found;
  status = network::networkStatusKey(found, interfaceCount, channels);
  snapshots.markDue();
}

std::optional<VEAnnouncement> VelRuntime::announcementForHello(const core::Uuid& session,
                                                               const network::HelloClaim& hello) {
  auto check = directory.checkHello(session, hello, uptime());
  if (check.report) diagnose(*check.report);
  if (check.refused) throw network::SecureConnectionFailure::capacity();
  return std::move(check.against);
}

bool VelRuntime::dialSeeksResponder(const network::DeviceID& device, const core::Uuid& sessionID,
                                    std::span<const uint8_t> key) {
  if (sessions.seeksResponder(device, sessionID, key)) return true;
  const auto route = sessions.dialledRoute(device, sessionID);
  const auto fingerprint = VEProtocol::fingerprint(key);
  if (route && fingerprint) {
    directory.answered(device.text(), route->host, route->port, *fingerprint, uptime());
  }
  return false;
}

network::PeerStanding VelRuntime::peerStanding(const network::DeviceID& device) const {
  if (sessions.isEngaged(device) || sessions.hasOpenSession(network::AnyContactOf{device})) {
    return network::PeerStanding::kept;
  }
  return trustDesk ? trustDesk->standingOf(device) : network::PeerStanding::announced;
}

network::DeviceContact VelRuntime::authenticatePeer(const core::Uuid& sessionID,
                                                    const network::DeviceID& device,
                                                    std::span<const uint8_t> key) {
  if (!trustDesk) throw network::SecureConnectionFailure::closed();
  try {
    const auto revision = trustDesk->revision();
    auto contact = trustDesk->admit(device, key);
    // A pin at the records' bound took a stranger's record: what waited on it goes with it.
    for (const auto& gone : trustDesk->devicesWithoutRecordsSince(revision)) {
      keys.resolveConflict(gone);
    }
    // The claim stays for the user to read; it stops nothing.
    if (const auto claim = keys.settleByProof(contact)) {
      keepClaim(device, *claim);
      diagnose("trust.claimSettled");
    }
    return contact;
  } catch (const network::TrustFailure& failure) {
    if (failure.failure() != network::TrustFailure::Case::changedKey) throw;
    // Anyone can claim the identifier of a device in session: the session says who it is when it
    // is the device's own contact's, proving the key that contact is trusted with. A contact kept
    // apart in session says nothing of that contact's device.
    const auto own = network::DeviceContact::ownOf(device);
    const bool ownProven =
        sessions.provesKey(own, [&](std::span<const uint8_t> proven) VEL_REQUIRES(runtimeQueue) {
          return trustDesk->trustsKey(own.id(), proven);
        });
    const auto refusal = keys.refuse(device, std::vector<uint8_t>(key.begin(), key.end()),
                                     sessions.remoteHost(sessionID).value_or(""), now(), ownProven);
    if (!refusal.change) {
      diagnose("trust.otherKeyWhileInSession");
      if (refusal.claim) keepClaim(device, *refusal.claim);
      throw;
    }
    status = "trust.changedKey";
    // The change concerns the device's own contact; those kept apart keep their keys, and their
    // grants.
    if (reminders) {
      trustDesk->assertOnQueue();
      for (const auto& claim : trustDesk->claimsOf(device)) {
        if (network::DeviceContact(device, claim.contact).keptApart()) continue;
        reminders->revokeGrants(claim.contact, [](std::exception_ptr) {});
      }
    }
    throw;
  }
}

void VelRuntime::reminderAvailability(const network::AuthenticatedPeer& peer,
                                      const std::optional<network::ReminderGrant>& grant) {
  reminderSchedule.setGrant(peer.contact.id(),
                            grant ? std::optional(grant->expires) : std::optional<double>());
  snapshots.markDue();
}

}  // namespace velmorine::runtime
