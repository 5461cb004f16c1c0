// Settings: networking on and off, preferences, the device name, hidden transfers and the
// device-list reset.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::reannounce() {
  if (!discovery) return;
  discovery->queue().assert_current();
  discovery->sendAnnouncement();
}

void VelRuntime::setNetworkEnabledOnQueue(bool value) {
  if (lifecycle.ending() || !store) return;
  if (!runAgainstStore("setNetworkEnabled", [&]() VEL_REQUIRES(runtimeQueue) {
        store->update([value](store::StoreDocument& document) {
          document.preferences.networkEnabled = value;
        });
      })) {
    status = "storage.unavailable";
    snapshots.markDue();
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
  if (!trustDesk) return;
  const bool written = runAgainstStore("updatePreferences", [&]() VEL_REQUIRES(runtimeQueue) {
    trustDesk->updatePreferences(change);
  });
  if (!written) {
    status = "storage.unavailable";
    snapshots.markDue();
    return;
  }
  reannounce();
  snapshots.markDue();
}

void VelRuntime::refreshDeviceNameOnQueue() {
  if (!trustDesk) return;
  bool changed = false;
  if (!runAgainstStore("refreshDeviceName", [&]() VEL_REQUIRES(runtimeQueue) {
        changed = trustDesk->refreshDeviceName();
      })) {
    status = "storage.unavailable";
    snapshots.markDue();
    return;
  }
  if (!changed) return;
  reannounce();
  snapshots.markDue();
}

bool VelRuntime::renameDeviceOnQueue(const std::optional<std::string>& name) {
  if (!trustDesk) return false;
  bool renamed = false;
  const bool written = runAgainstStore("renameDevice", [&]() VEL_REQUIRES(runtimeQueue) {
    renamed = trustDesk->renameDevice(name);
  });
  if (!written || !renamed) return false;
  reannounce();
  snapshots.markDue();
  return true;
}

bool VelRuntime::hideEndedTransfersOnQueue(const TransferSelection& selection) {
  if (!history.isOpen()) return false;
  // The history is told below what to hide; a failed save shows as its own failure later.
  history.runAgainst(
      "hideEndedTransfers", [&]() VEL_REQUIRES(runtimeQueue) { transfers.saveLive(true); },
      OnHistoryFailure::carryOn);
  if (!history.runAgainst(
          "hideEndedTransfers",
          [&]() VEL_REQUIRES(runtimeQueue) {
            transfers.hideTransfers(history.hideEndedTransfers(
                selection.contact ? std::optional(selection.contact->id()) : std::nullopt,
                textOf(selection.transfer)));
          },
          OnHistoryFailure::carryOn)) {
    return false;
  }
  snapshots.markDue();
  return true;
}

bool VelRuntime::resetDevicesOnQueue() {
  if (lifecycle.ending() || !trustDesk) return false;
  std::set<network::DeviceID> inUse = sessions.engagedDevices();
  // What is in session stays listed, as the reset's words say: a device on its entry, which stays,
  // and a contact kept apart, which has no entry of its own, by staying shown.
  std::set<std::string> keptApart;
  for (const auto& contact : sessions.contactsInSession()) {
    if (contact.keptApart()) keptApart.insert(contact.id());
  }
  if (!runAgainstStore("resetDevices", [&]() VEL_REQUIRES(runtimeQueue) {
        trustDesk->hideDevices(history.contactsInWindow(), keptApart);
      })) {
    return false;
  }
  inUse.merge(transfers.devicesInTransfers());
  for (const auto& device : reminderOutbox.waitingPeers()) inUse.insert(device);
  directory.removeIf(
      [&](const std::string& id, const auto&) { return !inUse.contains(network::DeviceID(id)); });
  reannounce();
  snapshots.markDue();
  return true;
}

}  // namespace velmorine::runtime
