/*
 * Adapts the shared VelRuntime to the workspace's RuntimeOperations interface. Almost every method
 * moves its arguments on to the matching runtime call and returns, so the runtime answers the
 * completions. Several calls reorder arguments, because the runtime takes the contact or folder
 * first where the interface takes the text, message or transfer first. sendFiles alone can answer
 * without the runtime: with no prepared batch, it reports a failure through the main queue given
 * at construction.
 */
#include "Velmorine/workspace/vel_runtime_operations.h"

#include <utility>

namespace velmorine::workspace {

// Both arguments are taken by value and moved in. The runtime is shared, so this adapter keeps it
// alive alongside any other owner.
VelRuntimeOperations::VelRuntimeOperations(std::shared_ptr<runtime::VelRuntime> runtime,
                                           std::function<void(std::function<void()>)> mainQueue)
    : runtime_(std::move(runtime)), mainQueue_(std::move(mainQueue)) {}

// The snapshot callback is handed to the runtime unchanged; the workspace model registers its own
// here when it is built.
void VelRuntimeOperations::setOnSnapshot(std::function<void(runtime::RuntimeSnapshot)> onSnapshot) {
  runtime_->setOnSnapshot(std::move(onSnapshot));
}

void VelRuntimeOperations::start() { runtime_->start(); }
void VelRuntimeOperations::suspend(std::function<void()> paused) {
  runtime_->suspend(std::move(paused));
}
void VelRuntimeOperations::resume() { runtime_->resume(); }

void VelRuntimeOperations::shutdown(std::function<void()> completion) {
  runtime_->shutdown(std::move(completion));
}

void VelRuntimeOperations::refreshDeviceName() { runtime_->refreshDeviceName(); }
void VelRuntimeOperations::configureReminders() { runtime_->configureReminders(); }
void VelRuntimeOperations::connectPeer(runtime::DeviceID device) {
  runtime_->connectPeer(std::move(device));
}

void VelRuntimeOperations::selectConversation(runtime::DeviceContact contact, bool earlier) {
  runtime_->selectConversation(std::move(contact), earlier);
}

// The interface takes the text first and the runtime takes the contact first, so the order is
// swapped here.
void VelRuntimeOperations::sendText(std::string text, runtime::DeviceContact contact,
                                    TextSent completion) {
  runtime_->sendText(std::move(contact), std::move(text), std::move(completion));
}

// The same swap applies to resending: the contact goes before the message.
void VelRuntimeOperations::resendMessage(runtime::MessageID message, runtime::DeviceContact contact,
                                         TextSent completion) {
  runtime_->resendMessage(std::move(contact), std::move(message), std::move(completion));
}

void VelRuntimeOperations::cancelMessage(runtime::MessageID message,
                                         runtime::DeviceContact contact) {
  runtime_->cancelMessage(std::move(contact), std::move(message));
}

void VelRuntimeOperations::cancelReminder(runtime::DeviceID device) {
  runtime_->cancelReminder(std::move(device));
}

void VelRuntimeOperations::clearConversation(runtime::DeviceContact contact,
                                             Completion completion) {
  runtime_->clearConversation(std::move(contact), std::move(completion));
}

void VelRuntimeOperations::setPeerBlocked(runtime::DeviceContact contact, bool blocked) {
  runtime_->setPeerBlocked(std::move(contact), blocked);
}

void VelRuntimeOperations::resolveChangedKey(runtime::DeviceID device,
                                             runtime::KeyFingerprint shownKey, bool separate) {
  runtime_->resolveChangedKey(std::move(device), std::move(shownKey), separate);
}

void VelRuntimeOperations::holdChosenKey(runtime::DeviceID device, runtime::KeyFingerprint key) {
  runtime_->holdChosenKey(std::move(device), std::move(key));
}

void VelRuntimeOperations::dismissKeyClaim(runtime::DeviceID device) {
  runtime_->dismissKeyClaim(std::move(device));
}

void VelRuntimeOperations::verifyPeer(runtime::DeviceContact contact) {
  runtime_->verifyPeer(std::move(contact));
}

void VelRuntimeOperations::setNetworkEnabled(bool enabled) { runtime_->setNetworkEnabled(enabled); }

void VelRuntimeOperations::updatePreferences(std::function<void(store::AppPreferences&)> change) {
  runtime_->updatePreferences(std::move(change));
}

void VelRuntimeOperations::renameDevice(std::optional<std::string> name, Completion completion) {
  runtime_->renameDevice(std::move(name), std::move(completion));
}

void VelRuntimeOperations::resetDevices(Completion completion) {
  runtime_->resetDevices(std::move(completion));
}

void VelRuntimeOperations::hideEndedTransfers(std::optional<runtime::DeviceContact> contact,
                                              std::optional<runtime::TransferID> transfer,
                                              Completion completion) {
  // The contact and transfer reach the runtime together as one braced value, and either of them
  // may be empty.
  runtime_->hideEndedTransfers({std::move(contact), std::move(transfer)}, std::move(completion));
}

// A selection without a prepared batch is refused; the composer keeps its draft.
void VelRuntimeOperations::sendFiles(PreparedAttachments batch, runtime::DeviceContact contact,
                                     FilesSent completion) {
  // An empty batch never reaches the runtime.
  if (!batch.batch) {
    // With no completion there is nobody to tell, so the refusal is silent.
    if (!completion) return;
    // The failure is posted through mainQueue_ and not called here, so the completion runs from
    // the main queue and not inside this call.
    mainQueue_([completion = std::move(completion)] {
      // The refusal is reported as the access case of ContentFailure.
      completion(transfer::ContentFailure::Case::access);
    });
    return;
  }
  runtime_->sendFiles(std::move(batch.batch), std::move(contact), std::move(completion));
}

void VelRuntimeOperations::acceptTransfer(runtime::TransferID transfer,
                                          std::filesystem::path destination) {
  runtime_->acceptTransfer(std::move(transfer), std::move(destination));
}

void VelRuntimeOperations::declineTransfer(runtime::TransferID transfer) {
  runtime_->declineTransfer(std::move(transfer));
}

void VelRuntimeOperations::cancelTransfer(runtime::TransferID transfer) {
  runtime_->cancelTransfer(std::move(transfer));
}

void VelRuntimeOperations::retryTransfer(runtime::TransferID transfer) {
  runtime_->retryTransfer(std::move(transfer));
}

void VelRuntimeOperations::recoverReceives(std::filesystem::path destination) {
  runtime_->recoverReceives(std::move(destination));
}

void VelRuntimeOperations::removeReceivedRecord(runtime::TransferID transfer) {
  runtime_->removeReceivedRecord(std::move(transfer));
}

void VelRuntimeOperations::relinkReceivedFolder(runtime::TransferID transfer,
                                                std::filesystem::path folder,
                                                ReceivedFolderRelinked completion) {
  // The folder and transfer trade places here as well, because the runtime takes the folder first.
  runtime_->relinkReceivedFolder(std::move(folder), std::move(transfer), std::move(completion));
}

void VelRuntimeOperations::openReceivedFolder(ReceivedFolderOpened completion) {
  runtime_->openReceivedFolder(std::move(completion));
}

}  // namespace velmorine::workspace
