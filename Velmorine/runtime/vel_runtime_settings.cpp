// Settings: networking on and off, preferences, the device name, hidden transfers and the
// device-list reset.

#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/store/local_store_error.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::reannounce() {
  queue_->assert_current();
  if (discovery) discovery->sendAnnouncement();
}

void VelRuntime::setNetworkEnabledOnQueue(bool value) {
  queue_->assert_current();
  if (lifecycle.ending() || !store) return;
  if (!runAgainstStore("setNetworkEnabled", [&] {
        queue_->assert_current();
        store->update([value](store::StoreDocument& document) {
          document.preferences.networkEnabled = value;
        });
      })) {
    status = "storage.unavailable";
    publishSnapshot();
    return;
  }
  if (value) {
    startNetwork();
  } else {
    stopNetwork(true);
  }
}

void VelRuntime::updatePreferencesOnQueue(
    const std::function<void(store::AppPreferences&)>& change) {
  queue_->assert_current();
  if (!store) return;
  const auto computer = environment_.computerName();
  const bool written = runAgainstStore("updatePreferences", [&] {
    queue_->assert_current();
    store->update([&](store::StoreDocument& document) {
      auto& preferences = document.preferences;
      const bool networkEnabled = preferences.networkEnabled;
      const std::string displayName = preferences.displayName;
      change(preferences);
      preferences.networkEnabled = networkEnabled;  // only setNetworkEnabled changes it
      if (preferences.displayName != displayName) {
        const auto normalized =
            store::DeviceNamePreferences::normalizedName(preferences.displayName);
        if (!normalized) throw store::LocalStoreError::corrupt();
        if (preferences.deviceNaming) {
          preferences.deviceNaming->customName = normalized;
          preferences.deviceNaming->hintDismissed = true;
        }
      }
      store::DeviceNamePreferences::effectiveName(computer, preferences);
    });
  });
  if (!written) {
    status = "storage.unavailable";
    publishSnapshot();
    return;
  }
  reannounce();
  publishSnapshot();
}

void VelRuntime::refreshDeviceNameOnQueue() {
  queue_->assert_current();
  if (!store) return;
  auto preferences = store->document().preferences;
  store::DeviceNamePreferences::effectiveName(environment_.computerName(), preferences);
  if (preferences == store->document().preferences) return;
  if (!runAgainstStore("refreshDeviceName", [&] {
        queue_->assert_current();
        store->update([&](store::StoreDocument& document) { document.preferences = preferences; });
      })) {
    status = "storage.unavailable";
    publishSnapshot();
    return;
  }
  reannounce();
  publishSnapshot();
}

bool VelRuntime::renameDeviceOnQueue(const std::optional<std::string>& name) {
  queue_->assert_current();
  if (!store) return false;
  std::optional<std::string> normalized;
  if (name) {
    normalized = store::DeviceNamePreferences::normalizedName(*name);
    if (!normalized) return false;
  }
  const auto computer = environment_.computerName();
  if (!runAgainstStore("renameDevice", [&] {
        queue_->assert_current();
        store->update([&](store::StoreDocument& document) {
          store::DeviceNamePreferences::rename(normalized, computer, document.preferences);
        });
      })) {
    return false;
  }
  reannounce();
  publishSnapshot();
  return true;
}

bool VelRuntime::hideEndedTransfersOnQueue(const TransferSelection& selection) {
  queue_->assert_current();
  if (!history) return false;
  // The history is told below what to hide; a failed save shows as its own failure later.
  runAgainstHistory(
      "hideEndedTransfers",
      [&] {
        for (const auto& transfer : transfers().transfers()) saveTransferState(transfer, true);
      },
      OnHistoryFailure::carryOn);
  if (!runAgainstHistory(
          "hideEndedTransfers",
          [&] {
            queue_->assert_current();
            dismissedTransfers = history->hideEndedTransfers(textOf(selection.contact),
                                                             textOf(selection.transfer), {}, true);
          },
          OnHistoryFailure::carryOn)) {
    return false;
  }
  publishSnapshot();
  return true;
}

bool VelRuntime::resetDevicesOnQueue() {
  queue_->assert_current();
  if (lifecycle.ending() || !store) return false;
  if (!runAgainstStore("resetDevices", [&] {
        queue_->assert_current();
        store->update([&](store::StoreDocument& document) {
          queue_->assert_current();
          auto hidden = document.hiddenHistoricalPeers.value_or(std::set<std::string>{});
          for (const auto& [contact, record] : document.trust) hidden.insert(contact);
          hidden.insert(window.historyPeers().begin(), window.historyPeers().end());
          for (const auto& message : window.messages()) hidden.insert(message.contactID);
          document.hiddenHistoricalPeers = std::move(hidden);
        });
      })) {
    return false;
  }
  deviceListWriteFailures.clear();
  std::set<std::string> inUse;
  for (const auto& [peer, session] : sessionTable.activePeers()) inUse.insert(peer);
  for (const auto& [peer, attempt] : sessionTable.attempts()) inUse.insert(peer);
  for (const auto& transfer : transfers().transfers()) {
    if (!transfer::isEnded(transfer.state)) inUse.insert(transfer.peerID);
  }
  for (const auto& peer : reminderOutbox.waitingPeers()) inUse.insert(peer);
  directory.removeIf([&](const std::string& id, const auto&) { return !inUse.contains(id); });
  reannounce();
  publishSnapshot();
  return true;
}

}  // namespace velmorine::runtime
