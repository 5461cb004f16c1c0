// Sessions as the runtime sees them: wrapping connections in peer sessions, what a session
// that is ready or closed means for chat, trust and transfers, and the hooks of `sessions`.

#include <algorithm>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

bool shouldTryNextRoute(std::exception_ptr failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return network::SecureConnectionFailure::shouldTryNextRoute(error);
  } catch (...) {
    // Only reads a close reason already in hand, whose thrower dealt with it: one of no known
    // type is no route's fault.
    return false;
  }
}

}  // namespace

PeerSessions::Delegate VelRuntime::sessionsDelegate() {
  PeerSessions::Delegate delegate;
  delegate.identity = [this] {
    assertOnRuntimeQueue(*queue_);
    return identity;
  };
  delegate.mayDial = [this](const network::DeviceID& device) {
    assertOnRuntimeQueue(*queue_);
    // A dial is for the device's own contact: a contact kept apart and blocked keeps none out.
    return lifecycle.networking() && !isBlocked(network::DeviceContact::ownOf(device));
  };
  // The one rule of who is the user's contact, asked of the contact a session or dial concerns:
  // another contact of the device being the user's makes this one none.
  delegate.isContact = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return trustDesk && trustDesk->isUsersContact(contact.id());
  };
  delegate.attach = [this](std::shared_ptr<network::SecureConnection> connection,
                           std::optional<network::DeviceID> expected) {
    assertOnRuntimeQueue(*queue_);
    return attachSession(std::move(connection), std::move(expected), generation);
  };
  // What waits for the device stays: its next hearing dials it again (PeerSessions::heardAgain).
  delegate.dialFailed = [this](const network::DeviceID&) {
    assertOnRuntimeQueue(*queue_);
    snapshots.markDue();
  };
  delegate.missedRoute = [this](const network::DeviceID& device, const network::PeerRoute& route) {
    assertOnRuntimeQueue(*queue_);
    directory.missed(device.text(), route.host, route.port, uptime());
  };
  delegate.writable = [this](const network::SecurePeerSession& session) {
    assertOnRuntimeQueue(*queue_);
    // Room in the budget, heard until the sessions are dropped: nothing once the last owner let
    // go, as the runtime goes.
    if (weak_from_this().expired()) return;
    sessionWritable(session);
  };
  delegate.diagnose = [this](const std::string& code) {
    assertOnRuntimeQueue(*queue_);
    diagnose(code);
  };
  delegate.reportBug = [this](std::string_view where) {
    assertOnRuntimeQueue(*queue_);
    reportUnexpectedFailure(where);
  };
  return delegate;
}

std::shared_ptr<network::SecurePeerSession> VelRuntime::attachSession(
    std::shared_ptr<network::SecureConnection> connection,
    std::optional<network::DeviceID> expected, uint64_t forGeneration) {
  if (!identity || !localID || !trustDesk) {
    connection->queue().assert_current();
    connection->close(network::SecureConnectionFailure::closed());
    return nullptr;
  }
  network::SecurePeerSession::Configuration configuration;
  configuration.localID = *localID;
  configuration.localNonce = nonce;
  configuration.identity = identity;
  configuration.expectedID = expected;
  configuration.purpose = connection->channel().purpose();
  configuration.reminders = reminders;
  configuration.durableReceipts = durableReceipts && history.isOpen();
  configuration.listeningPort = listener ? listener->port() : 0;
  const core::Uuid sessionID = connection->id();
  auto session = network::SecurePeerSession::create(std::move(connection), configuration);

  std::weak_ptr<VelRuntime> weak = weakSelf();
  std::weak_ptr<network::SecurePeerSession> weakSession = session;
  network::SecurePeerSession::Handlers handlers;
  handlers.lookup = [weak,
                     sessionID](const network::HelloClaim& hello) -> std::optional<VEAnnouncement> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    assertOnRuntimeQueue(*self->queue_);
    return self->announcementForHello(sessionID, hello);
  };
  handlers.authenticate = [weak, sessionID](const network::DeviceID& device,
                                            std::span<const uint8_t> key) {
    auto self = weak.lock();
    if (!self) throw network::SecureConnectionFailure::closed();
    assertOnRuntimeQueue(*self->queue_);
    auto contact = self->authenticatePeer(sessionID, device, key);
    if (!self->sessions.admitProven(sessionID, contact)) {
      self->diagnose("control.noPlace");
      throw network::SecureConnectionFailure::closed();
    }
    self->rememberContactAddress(sessionID, contact);
    return contact;
  };

  if (expected) {
    handlers.seeksResponder = [weak, sessionID, device = *expected](std::span<const uint8_t> key) {
      auto self = weak.lock();
      if (!self) return false;
      assertOnRuntimeQueue(*self->queue_);
      return self->dialSeeksResponder(device, sessionID, key);
    };
  }

  sessions.add(sessionID, session, expected.has_value());

  handlers.onReminderAvailability = [weak](const network::AuthenticatedPeer& peer,
                                           std::optional<network::ReminderGrant> grant) {
    if (auto self = weak.lock()) {
      assertOnRuntimeQueue(*self->queue_);
      self->reminderAvailability(peer, grant);
    }
  };
  const std::string attachLocalID = *localID;
  handlers.onReady = [weak, weakSession, forGeneration, sessionID,
                      attachLocalID](const network::AuthenticatedPeer& peer) {
    auto live = weakSession.lock();
    if (!live) return;
    auto self = weak.lock();
    if (!self) {
      live->assertOnQueue();
      live->close(network::closedFailure());
      return;
    }
    assertOnRuntimeQueue(*self->queue_);
    self->handleSessionReady(peer, live, forGeneration, sessionID, attachLocalID);
  };
  handlers.onFrame = [weak, weakSession, forGeneration, sessionID](
                         VEFrame& frame, const network::AuthenticatedPeer& peer) {
    auto self = weak.lock();
    auto live = weakSession.lock();
    if (!self || !live) return;
    assertOnRuntimeQueue(*self->queue_);
    // A PONG answers the session's own PING: it says the peer is there, not that it uses the
    // session.
    if (frame.frame().type != protocol::FrameKind::pong) self->sessions.heard(sessionID);
    self->handleControlFrame(frame, peer, live, forGeneration, sessionID);
  };
  handlers.onFailure = [weak, weakSession, forGeneration, sessionID, attachLocalID,
                        expected](std::exception_ptr failure) {
    auto self = weak.lock();
    if (!self) return;
    assertOnRuntimeQueue(*self->queue_);
    self->handleSessionClosed(failure, weakSession.lock(), forGeneration, sessionID, attachLocalID,
                              expected);
  };
  handlers.onWritable = [weak, weakSession] {
    auto self = weak.lock();
    auto live = weakSession.lock();
    if (!self || !live) return;
    assertOnRuntimeQueue(*self->queue_);
    self->sessionWritable(*live);
  };
  session->assertOnQueue();
  session->start(std::move(handlers));
  return session;
}

void VelRuntime::rememberContactAddress(const core::Uuid& sessionID,
                                        const network::DeviceContact& contact) {
  const auto host = sessions.remoteHost(sessionID);
  if (!trustDesk || !host) return;
  // Kept over a restart, so that the contact's next dial from there is answered at once; a
  // write that fails leaves it answered so until this device stops.
  runAgainstStore("rememberAddress",
                  [&]() VEL_REQUIRES(runtimeQueue) { trustDesk->rememberAddress(contact, *host); });
}

void VelRuntime::rememberContactAddresses() {
  if (!trustDesk) return;
  for (const auto& contact : sessions.contactsInSession()) {
    const auto session = sessions.controlSession(contact);
    if (!session || session->closed() || !session->peer()) continue;
    const auto host = SessionTable::remoteHost(*session);
    if (!host) continue;
    // Written only for a contact's address not yet kept (LocalStore::rememberAddress).
    runAgainstStore("rememberAddress", [&] {
      assertOnRuntimeQueue(*queue_);
      trustDesk->rememberAddress(contact, *host);
    });
  }
}

void VelRuntime::handleSessionReady(const network::AuthenticatedPeer& peer,
                                    const std::shared_ptr<network::SecurePeerSession>& session,
                                    uint64_t forGeneration, const core::Uuid& sessionID,
                                    const std::string& attachLocalID) {
  if (!lifecycle.networking() || generation != forGeneration) {
    session->assertOnQueue();
    session->close(network::closedFailure());
    return;
  }
  if (PeerSessions::isDataSession(*session)) {
    directory.helloSettled(sessionID);
    transfers.dataSessionReady(session);
    return;
  }
  // A session of a contact kept apart has a place of its own beside the device's.
  const auto& contact = peer.contact;
  const network::DeviceID& device = contact.device();
  const std::string& peerID = device.text();
  const auto own = network::DeviceContact::ownOf(device);
  const bool keptApart = contact.keptApart();

  // A session of a new process of the device proves the restart that announcements only
  // claim: what was under way with the old process, and its sessions, go before the new one
  // is admitted. The key of a contact kept apart may be anyone's: its session proves the device
  // only while the device's own contact has none, and even then keeps none of the announcements
  // of that contact's key out, so the device is still found and dialled on them.
  const auto fingerprint = VEProtocol::fingerprint(peer.publicKey);
  const bool proves = !keptApart || !sessions.hasOpenSession(own);
  bool anotherProcess = false;
  if (!proves) {
    directory.helloSettled(sessionID);
  } else if (fingerprint) {
    std::optional<std::string> yieldsTo;
    if (keptApart && trustDesk) {
      if (const auto ownKey = trustDesk->pinnedKey(own.id())) {
        yieldsTo = VEProtocol::fingerprint(*ownKey);
      }
    }
    anotherProcess = directory.prove(sessionID, peerID, peer.nonce, *fingerprint,
                                     session->connection()->endpoint(), sessions.dialled(sessionID),
                                     uptime(), std::move(yieldsTo));
  }
  const auto* activeBefore = sessions.controlPeer(contact);
  if (activeBefore ? activeBefore->nonce != peer.nonce : anotherProcess) {
    chat.settlePeerMessages(contact);
    transfers.peerLost(contact);
    sessions.closeOtherProcesses(contact, peer.nonce);
    chat.forgetHandedOver(contact);
    if (!sessions.holds(sessionID, session) || session->closed()) return;
  }

  if (!sessions.makeControlSession(contact, sessionID, attachLocalID)) {
    session->assertOnQueue();
    session->close(network::closedFailure());
    return;
  }
  if (const auto vouched = proves ? directory.vouchedName(peerID) : std::nullopt) {
    rememberPeerName(device, *vouched);
  }
  // A device that connects is found, as one that announces itself is: a contact kept apart too.
  if (fingerprint) showFoundDevice(device, *fingerprint);
  reminderOutbox.resolve(peer, uptime());
  // What waits for the contact goes now, not on the five-second work's next turn.
  chat.deliver(contact, !sessions.dialled(sessionID));
  offerWaitingBatches(contact, sessionID, attachLocalID);
  snapshots.markChangedBy(contact, sessions.dialled(sessionID));
}

void VelRuntime::rememberPeerName(const network::DeviceID& device, const VouchedName& vouched) {
  if (!trustDesk) return;
  if (!runAgainstStore("rememberPeerName", [&]() VEL_REQUIRES(runtimeQueue) {
        trustDesk->rememberPeerName(device, vouched);
      })) {
    // The live name still shows; only the name shown after a restart stays older.
    diagnose("store.peerNameUnsaved");
  }
}

void VelRuntime::handleSessionClosed(std::exception_ptr failure,
                                     const std::shared_ptr<network::SecurePeerSession>& session,
                                     uint64_t forGeneration, const core::Uuid& sessionID,
                                     const std::string& attachLocalID,
                                     const std::optional<network::DeviceID>& expected) {
  const bool data = session && PeerSessions::isDataSession(*session);
  diagnose(data ? "data.closed" : "control.closed");
  // The contact its session proved, or the device's own for a dial that proved none; its device
  // is the dial's.
  std::optional<network::DeviceContact> contact;
  if (session && session->peer()) {
    contact = session->peer()->contact;
  } else if (expected) {
    contact = network::DeviceContact::ownOf(*expected);
  }
  const auto [dialled, superseded] = sessions.forget(sessionID);
  directory.helloSettled(sessionID);
  // The session that proved the device is over: the name it last agreed on is kept. That of
  // the device's own contact proves it whenever it is live; one kept apart only while no other.
  if (contact &&
      (contact->keptApart() ? !sessions.hasOpenSession(network::AnyContactOf{contact->device()})
                            : !sessions.hasOpenSession(*contact))) {
    if (const auto vouched = directory.endProof(contact->device().text(), uptime())) {
      rememberPeerName(contact->device(), *vouched);
    }
  }
  if (data) {
    transfers.dataSessionClosed(sessionID);
    return;
  }
  const bool otherControlOpen = sessions.hasOpenControlSession();
  const bool wasActive = contact && sessions.isControlSession(*contact, sessionID);
  const bool localFirst = contact && attachLocalID < contact->device().text();
  bool requeue = false;
  bool replacementExpected = false;
  if (superseded && contact) {
    // The peer may close the replaced session without reading what was under way on it (of
    // crossing dials it keeps the other one): that goes again, on the session that replaced it,
    // which has sent nothing yet. Its transfers are left alone.
    chat.forgetHandedOver(*contact);
    chat.settleMessagesOf(*contact, HistoryWindow::Settle::requeue);
    requeue = true;
  } else if (wasActive) {
    requeue = true;
    replacementExpected = otherControlOpen || dialled != localFirst;
  }

  if (contact && sessions.dialWaitsOn(contact->device(), sessionID) && !superseded &&
      !replacementExpected) {
    if (lifecycle.networking() && generation == forGeneration && shouldTryNextRoute(failure)) {
      sessions.routeFailed(contact->device(), sessionID);
      onQueueWeakly([device = contact->device()](VelRuntime& self) {
        assertOnRuntimeQueue(*self.queue_);
        self.sessions.dialNextRoute(device);
      });
    } else {
      sessions.giveUpDial(contact->device());
    }
  }

  if (wasActive) {
    sessions.forgetControlSession(*contact);
    chat.forgetHandedOver(*contact);
    // Transfers go on their contact's session, and end with it.
    transfers.peerLost(*contact);
    const bool settle = !superseded && !replacementExpected;
    chat.settleMessagesOf(*contact,
                          settle ? HistoryWindow::Settle::giveUp : HistoryWindow::Settle::requeue);
    if (!settle && replacementExpected) {
      std::weak_ptr<VelRuntime> weak = weakSelf();
      const uint64_t current = generation;
      queue_->async_after(kRecheckDelay, [weak, recheck = *contact, current] {
        if (auto self = weak.lock()) {
          assertOnRuntimeQueue(*self->queue_);
          self->recheckPeer(recheck, current);
        }
      });
    }
  }
  // What went on a session that another replaced, or is expected to (of two dialled from both
  // ends, the peer closes one), goes on the other at once, as that one has sent nothing yet: the
  // pause after a session that ended keeps failing dials from sending again and again, and this
  // one did not fail.
  if (requeue) chat.requeueSending(contact, !superseded && !replacementExpected);
  if (contact) {
    snapshots.markChangedBy(contact, dialled);
  } else {
    // The handshakes answered a second bound the sessions that end proving no one: they take
    // none of discovery's turns.
    snapshots.markDue();
  }
}

std::vector<network::DeviceContact> VelRuntime::contactsOf(const network::DeviceID& device) const {
  std::vector<network::DeviceContact> contacts{network::DeviceContact::ownOf(device)};
  if (!trustDesk) return contacts;
  trustDesk->assertOnQueue();
  for (const auto& claim : trustDesk->claimsOf(device)) {
    network::DeviceContact contact(device, claim.contact);
    if (std::ranges::find(contacts, contact) == contacts.end()) {
      contacts.push_back(std::move(contact));
    }
  }
  return contacts;
}

void VelRuntime::recheckPeer(const network::DeviceContact& contact, uint64_t forGeneration) {
  if (!lifecycle.networking() || generation != forGeneration) return;
  if (sessions.isOnline(contact)) {
    chat.deliver(contact);
  } else {
    chat.settleMessagesOf(contact, HistoryWindow::Settle::failQueued);
  }
  snapshots.markChangedBy(contact, false);
}

void VelRuntime::offerWaitingBatches(const network::DeviceContact& contact,
                                     const core::Uuid& sessionID, const std::string& localID) {
  if (sessions.dialled(sessionID) == (localID < contact.device().text())) {
    transfers.pumpBatchesOf(contact);
    return;
  }
  std::weak_ptr<VelRuntime> weak = weakSelf();
  queue_->async_after(kRecheckDelay, [weak, contact, sessionID, current = generation] {
    auto self = weak.lock();
    if (!self) return;
    assertOnRuntimeQueue(*self->queue_);
    if (!self->lifecycle.networking() || self->generation != current) return;
    if (self->sessions.isControlSession(contact, sessionID)) self->transfers.pumpBatchesOf(contact);
  });
}

void VelRuntime::sessionWritable(const network::SecurePeerSession& session) {
  // Only once its HELLO is through: a sender's data session waits for its DATA_HELLO to go
  // first, and a control session's manifests are its peer's.
  const auto& peer = session.peer();
  if (session.closed() || !peer) return;
  if (PeerSessions::isDataSession(session)) {
    transfers.dataWritable(session.connection()->id());
  } else {
    transfers.manifestWritable(peer->contact);
  }
}

}  // namespace velmorine::runtime
