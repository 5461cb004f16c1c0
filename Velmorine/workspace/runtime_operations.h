#pragma once

// What the workspace model and the views ask of the runtime. Every operation captures its
// arguments and returns at once; its effect arrives as a later snapshot, and a completion, where
// there is one, runs on the main queue. VelRuntimeOperations implements it over the runtime;
// tests record the calls.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Velmorine/runtime/identifiers.h"
#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/store/store_document.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/workspace/attachment_preparation.h"

namespace velmorine::workspace {

class RuntimeOperations {
 public:
  using Completion = std::function<void(bool)>;
  using TextSent = std::function<void(std::optional<runtime::SendRejection>)>;
  using FilesSent = std::function<void(std::optional<transfer::ContentFailure::Case>)>;
  // The folder, or the failure that kept it from being made.
  using ReceivedFolderOpened =
      std::function<void(std::expected<std::filesystem::path, transfer::ContentFailure::Case>)>;
  using ReceivedFolderRelinked = std::function<void(std::optional<store::ReceiveIndexEntry>)>;

  virtual ~RuntimeOperations() = default;

  // Installed once by the model before the runtime starts; called on the main queue.
  virtual void setOnSnapshot(std::function<void(runtime::RuntimeSnapshot)> onSnapshot) = 0;

  // Lifecycle.
  virtual void start() = 0;
  // `paused` runs on the main queue once networking has stopped.
  virtual void suspend(std::function<void()> paused) = 0;
  virtual void resume() = 0;
  virtual void shutdown(std::function<void()> completion) = 0;
  virtual void refreshDeviceName() = 0;
  virtual void configureReminders() = 0;

  // Peers and chat: a contact named whole, as the snapshot's row or message carries it; a
  // decision about a device's keys names the device.
  virtual void connectPeer(runtime::DeviceID device) = 0;
  virtual void selectConversation(runtime::DeviceContact contact, bool earlier) = 0;
  virtual void sendText(std::string text, runtime::DeviceContact contact, TextSent completion) = 0;
  virtual void resendMessage(runtime::MessageID message, runtime::DeviceContact contact,
                             TextSent completion) = 0;
  virtual void cancelMessage(runtime::MessageID message, runtime::DeviceContact contact) = 0;
  virtual void cancelReminder(runtime::DeviceID device) = 0;
  virtual void clearConversation(runtime::DeviceContact contact, Completion completion) = 0;
  virtual void setPeerBlocked(runtime::DeviceContact contact, bool blocked) = 0;
  // `shownKey`: the changed key the window showed when the user decided.
  virtual void resolveChangedKey(runtime::DeviceID device, runtime::KeyFingerprint shownKey,
                                 bool separate) = 0;
  // The user chose `key` among the changed keys that wait: it waits for the decision.
  virtual void holdChosenKey(runtime::DeviceID device, runtime::KeyFingerprint key) = 0;
  virtual void dismissKeyClaim(runtime::DeviceID device) = 0;
  virtual void verifyPeer(runtime::DeviceContact contact) = 0;

  // Settings.
  virtual void setNetworkEnabled(bool enabled) = 0;
  virtual void updatePreferences(std::function<void(store::AppPreferences&)> change) = 0;
  virtual void renameDevice(std::optional<std::string> name, Completion completion) = 0;
  virtual void resetDevices(Completion completion) = 0;

  // Transfers and received files.
  virtual void sendFiles(PreparedAttachments batch, runtime::DeviceContact contact,
                         FilesSent completion) = 0;
  virtual void acceptTransfer(runtime::TransferID transfer, std::filesystem::path destination) = 0;
  virtual void declineTransfer(runtime::TransferID transfer) = 0;
  virtual void cancelTransfer(runtime::TransferID transfer) = 0;
  virtual void retryTransfer(runtime::TransferID transfer) = 0;
  // All ended transfers, or those of one contact, or one transfer.
  virtual void hideEndedTransfers(std::optional<runtime::DeviceContact> contact,
                                  std::optional<runtime::TransferID> transfer,
                                  Completion completion) = 0;
  virtual void recoverReceives(std::filesystem::path destination) = 0;
  virtual void removeReceivedRecord(runtime::TransferID transfer) = 0;
  virtual void relinkReceivedFolder(runtime::TransferID transfer, std::filesystem::path folder,
                                    ReceivedFolderRelinked completion) = 0;
  virtual void openReceivedFolder(ReceivedFolderOpened completion) = 0;
};

}  // namespace velmorine::workspace
