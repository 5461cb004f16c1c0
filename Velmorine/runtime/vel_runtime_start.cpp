// Opening the store and the history, starting and stopping networking, accepting connections,
// sleep and wake, and the orderly shutdown.

#include <cstdio>
#include <system_error>

#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/store/local_store_error.h"
#include "native/protocol/hex_text.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

constexpr const char* kHistoryFile = "conversation-history-v2.sqlite";

const char* setAsideDiagnostic(store::SetAsideJournal::Reason reason) {
  switch (reason) {
    case store::SetAsideJournal::Reason::otherDocument:
      return "store.journalOfAnotherDocument";
    case store::SetAsideJournal::Reason::contradictsDecisions:
      return "store.journalContradictsDecisions";
    case store::SetAsideJournal::Reason::damaged:
      break;
  }
  return "store.journalSetAside";
}

}  // namespace

void VelRuntime::openStore() {
  if (lifecycle.ending() || store) return;
  bool alreadyRunning = false;
  const bool storeOpened = runAgainstStore("openStore", [&]() VEL_REQUIRES(runtimeQueue) {
    try {
      auto opened =
          std::make_shared<store::LocalStore>(directoryURL, environment_.maximumTrustRecords);
      const auto computer = environment_.computerName();
      assertOnRuntimeQueue(*queue_);
      opened->update([&](store::StoreDocument& document) {
        store::DeviceNamePreferences::effectiveName(computer, document.preferences);
      });
      // What the user addressed and which devices are in session decide which trust records
      // may give way. The desk goes before the runtime, so its hooks hold the runtime plainly.
      TrustDesk::Delegate delegate;
      delegate.wallClock = environment_.wallClock;
      delegate.computerName = environment_.computerName;
      delegate.addressedPeers = [this]() -> const std::set<std::string>& {
        assertOnRuntimeQueue(*queue_);
        return history.addressedPeers();
      };
      delegate.historyPeers = [this]() -> const std::set<std::string>& {
        assertOnRuntimeQueue(*queue_);
        return history.historyPeers();
      };
      delegate.sentBy = [this](const std::string& contact) {
        assertOnRuntimeQueue(*queue_);
        store::ConversationHistory::SentByPeer sent{.held = true, .newestKey = std::nullopt};
        history.runAgainst("sentBy",
                           [&]() VEL_REQUIRES(runtimeQueue) { sent = history.sentBy(contact); });
        return sent;
      };
      delegate.inSession = [this](const network::DeviceID& device) {
        assertOnRuntimeQueue(*queue_);
        return sessions.hasOpenSession(network::AnyContactOf{device});
      };
      trustDesk.emplace(*queue_, opened, std::move(delegate));
      store = opened;
      // A journal not applied was renamed beside the document; what it held is not lost, only
      // unread.
      for (const auto& journal : opened->setAside()) diagnose(setAsideDiagnostic(journal.reason));
    } catch (const store::LocalStoreError& error) {
      alreadyRunning = error.errorCase() == store::LocalStoreError::Case::alreadyRunning;
      throw;
    }
  });
  if (!storeOpened) {
    status = alreadyRunning ? "storage.alreadyRunning" : "storage.unavailable";
    snapshots.markDue();
    return;
  }
  const auto historyUnopened = [&](bool newerFile) VEL_REQUIRES(runtimeQueue) {
    if (newerFile) {
      history.closeAsNewer();
    } else {
      history.close();
    }
    status = history.unopenedStatus();
    snapshots.markDue();
  };
  try {
    openHistory();
  } catch (const store::ConversationHistoryFailure& failure) {
    historyUnopened(failure.kind() == store::ConversationHistoryFailure::Kind::newerSchema);
    return;
  } catch (const store::StoreEncodingError&) {
    historyUnopened(false);
    return;
  } catch (const std::system_error&) {  // also the file system's errors while opening
    historyUnopened(false);
    return;
  } catch (...) {
    // A bug while opening the history must not stop the start: the window shows the store as
    // unavailable, as for a failed open.
    reportUnexpectedFailure("openHistory");
    historyUnopened(false);
    return;
  }
  // What waits for a key the user replaced ends now rather than once networking runs: the
  // decision outlives a restart.
  settleForReplacedKeys();
  // A start that failed before (another instance held the folder) leaves its key behind; this
  // one opened, and networking has not run yet.
  status = "network.paused";
  // The start does not wait for the recovery of interrupted receives: removing a large stage is
  // thousands of unlinks, which run on the file queue while networking goes on. A new attempt of
  // an interrupted transfer may arrive meanwhile; the recovery leaves its journal alone.
  if (store->document().preferences.networkEnabled) {
    startNetwork();
  } else {
    snapshots.markDue();
  }
  std::weak_ptr<VelRuntime> weak = weakSelf();
  transfers.recoverAtStart([weak](bool awaitsDecision) {
    if (auto self = weak.lock()) {
      assertOnRuntimeQueue(*self->queue_);
      self->finishStart(awaitsDecision);
    }
  });
}

void VelRuntime::openHistory() {
  history.open(std::make_shared<store::ConversationHistory>(directoryURL / kHistoryFile));
  transfers.hideTransfers(history.hiddenTransferNames());
  history.settleInterruptedWork();
  history.loadStartWindow(kStartHistoryRecords);
  chat.keepStrangersWithinBound();
  // The outbox reads its rows back here only; afterwards its memory follows every move.
  transfers.restoreBatches();
}

void VelRuntime::finishStart(bool awaitsDecision) {
  if (lifecycle.ending()) return;
  // Networking keeps whatever state it reached meanwhile; the decision shows where it rests.
  if (awaitsDecision && status == "network.paused") status = "storage.recoveryNeeded";
}

void VelRuntime::restoreReminderGrants() {
  if (!store || !identity || !reminders) return;
  const uint64_t forGeneration = generation;
  const auto localKey = identity->publicKey();
  std::weak_ptr<VelRuntime> weak = weakSelf();
  // The client answers on its own thread, maybe after the runtime and its queue are gone.
  const auto home = queue_->handle();
  for (const auto& [contact, record] : store->document().trust) {
    if (record.blocked) continue;
    const std::string claimed = record.claimedID.to_string();
    const auto key = record.publicKey;
    auto client = reminders;
    client->configure(localKey, [weak, home, client, contact, claimed, key,
                                 forGeneration](std::exception_ptr configured) {
      if (configured) return;
      client->receivedGrant(
          claimed, key,
          [weak, home, contact, key, forGeneration](std::optional<network::ReminderGrant> grant,
                                                    std::exception_ptr error) {
            home.async([weak, contact, key, forGeneration, grant, error] {
              auto self = weak.lock();
              if (!self) return;
              assertOnRuntimeQueue(*self->queue_);
              if (self->generation != forGeneration || !self->trustDesk ||
                  !self->trustDesk->trustsKey(contact, key)) {
                return;
              }
              // Every trusted contact is asked at each start of networking: only an answer that
              // changes what the snapshot shows publishes one.
              const bool changed = self->reminderSchedule.setGrant(
                  contact, grant && !error ? std::optional(grant->expires) : std::nullopt);
              if (changed) self->snapshots.markDue();
            });
          });
    });
  }
}

void VelRuntime::startNetwork() {
  if (lifecycle.ending()) return;
  if (lifecycle.suspended()) {
    snapshots.markDue();
    return;
  }
  stopNetwork(false);
  if (!store || !history.isOpen()) {
    status = store ? history.unopenedStatus() : "storage.unavailable";
    snapshots.markDue();
    return;
  }
  std::array<uint8_t, 32> nonceBytes{};
  if (!runAgainstStore("loadIdentity", [&]() VEL_REQUIRES(runtimeQueue) {
        const auto device = store->loadOrCreateIdentity(*keychain);
        if (!device.identity) throw store::LocalStoreError::identityMissing();
        localID = device.id.to_string();
        identity = device.identity;
        if (!environment_.random(nonceBytes)) throw store::LocalStoreError::corrupt();
      })) {
    identity.reset();
    status = "identity.unavailable";
    snapshots.markDue();
    return;
  }
  restoreReminderGrants();
  sessions.rememberContactAddresses(
      trustDesk->contactAddresses(HandshakeAllowance::kContactAddresses));
  chat.networkStarted(*localID);
  nonce = core::lowerHex(nonceBytes);
  lifecycle.networkStarted();
  status = "network.starting";
  // Due before discovery's start is posted below: the window shows the start before the search.
  snapshots.markDue();
  const uint64_t forGeneration = generation;

  std::error_code error;
  listener = platform::TcpListener::open(*queue_, 0, error);
  if (!listener || error) {
    stopNetwork(false);
    status = "network.failed";
    snapshots.markDue();
    return;
  }
  std::weak_ptr<VelRuntime> weak = weakSelf();
  listener->start([weak, forGeneration](std::shared_ptr<platform::TcpConnection> connection) {
    if (auto self = weak.lock()) {
      assertOnRuntimeQueue(*self->queue_);
      self->acceptConnection(std::move(connection), forGeneration);
    } else if (connection) {
      connection->cancel();
    }
  });
  // The listener is listening once opened: its ready state follows on the queue.
  queue_->async([weak, forGeneration] {
    auto self = weak.lock();
    if (!self) return;
    assertOnRuntimeQueue(*self->queue_);
    if (!self->lifecycle.networking() || self->generation != forGeneration) return;
    self->startDiscovery(forGeneration);
    self->status = "network.searching";
    self->snapshots.markDue();
  });

  timer = std::make_unique<platform::Timer>(*queue_, [weak] {
    if (auto self = weak.lock()) {
      assertOnRuntimeQueue(*self->queue_);
      self->timerTick();
    }
  });
  timer->schedule(1.0, 1.0, 0);
}

void VelRuntime::stopNetwork(bool publish) {
  // No claim comes without the network, and none waits past it: quitting writes them.
  if (trustDesk) {
    runAgainstStore("keepClaim", [&]() VEL_REQUIRES(runtimeQueue) { trustDesk->writeClaims(); });
  }
  reminderOutbox.rejectAll();
  reminderSchedule.forgetGrants();
  ++generation;
  lifecycle.networkStopped();
  transfers.stopAll();
  if (listener) {
    listener->cancel();
    listener.reset();
  }
  if (discovery) {
    discovery->queue().assert_current();
    discovery->stop();
    discovery.reset();
  }
  if (timer) {
    timer->cancel();
    timer.reset();
  }
  sessions.closeAll();
  for (const auto& [deviceID, vouched] : directory.endProofs()) {
    rememberPeerName(network::DeviceID(deviceID), vouched);
  }
  directory.clearRoutes();
  chat.settlePeerMessages(std::nullopt);
  identity.reset();
  nonce.clear();
  issues.clear();
  status = "network.paused";
  if (publish) snapshots.markDue();
}

void VelRuntime::startDiscovery(uint64_t forGeneration) {
  if (discovery || !makeDiscovery) return;
  std::weak_ptr<VelRuntime> weak = weakSelf();
  network::DiscoveryService::Handlers handlers;
  handlers.makeAnnouncement = [weak, forGeneration]() -> std::optional<std::vector<uint8_t>> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    assertOnRuntimeQueue(*self->queue_);
    if (self->generation != forGeneration) return std::nullopt;
    return self->makeAnnouncement();
  };
  handlers.onDatagram = [weak, forGeneration](std::vector<uint8_t> datagram, std::string host,
                                              std::string interface) {
    auto self = weak.lock();
    if (!self) return;
    assertOnRuntimeQueue(*self->queue_);
    if (!self->lifecycle.networking() || self->generation != forGeneration) return;
    self->handleDiscovery(datagram, host, interface);
  };
  handlers.onInterfacesChanged =
      [weak, forGeneration](const std::vector<network::DiscoveryInterface>& interfaces) {
        auto self = weak.lock();
        if (!self) return;
        assertOnRuntimeQueue(*self->queue_);
        if (!self->lifecycle.networking() || self->generation != forGeneration) return;
        self->interfacesChanged(interfaces);
      };
  handlers.onStatus = [weak, forGeneration](const std::vector<network::DiscoveryIssue>& found,
                                            size_t interfaceCount, size_t channels) {
    auto self = weak.lock();
    if (!self) return;
    assertOnRuntimeQueue(*self->queue_);
    if (!self->lifecycle.networking() || self->generation != forGeneration) return;
    self->discoveryStatus(found, interfaceCount, channels);
  };
  discovery = makeDiscovery(*queue_, std::move(handlers));
  if (!discovery) return;
  discovery->queue().assert_current();
  discovery->start();
}

void VelRuntime::acceptConnection(std::shared_ptr<platform::TcpConnection> connection,
                                  uint64_t forGeneration) {
  if (!connection) return;
  if (!lifecycle.networking() || generation != forGeneration || !identity) {
    connection->cancel();
    return;
  }
  sessions.admitIncoming(std::move(connection));
}

void VelRuntime::suspendOnQueue(std::function<void()> paused) {
  if (lifecycle.suspend()) stopNetwork(true);
  if (paused) onMain(std::move(paused));
}

void VelRuntime::resumeOnQueue() {
  if (!lifecycle.resume()) return;
  if (store && store->document().preferences.networkEnabled) startNetwork();
}

void VelRuntime::shutdownOnQueue(std::function<void()> completion) {
  if (lifecycle.shutDown()) {
    if (completion) onMain(std::move(completion));
    return;
  }
  if (completion) shutdownCompletions.push_back(std::move(completion));
  if (!lifecycle.beginShutdown()) return;  // the shutdown under way runs this completion
  stopNetwork(false);
  std::weak_ptr<VelRuntime> weak = weakSelf();
  transfers.flush([weak] {
    if (auto self = weak.lock()) {
      assertOnRuntimeQueue(*self->queue_);
      self->finishShutdown();
    }
  });
}

void VelRuntime::finishShutdown() {
  if (lifecycle.state() != RuntimeLifecycle::State::shuttingDown) return;
  persistLiveState();
  history.close();
  chat.shutDown();
  trustDesk.reset();
  store.reset();
  lifecycle.finishShutdown();
  auto completions = std::move(shutdownCompletions);
  shutdownCompletions.clear();
  if (!completions.empty()) {
    onMain([completions = std::move(completions)] {
      for (const auto& completion : completions) completion();
    });
  }
}

}  // namespace velmorine::runtime
