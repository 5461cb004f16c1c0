/*
 * Declares the adapter that answers the workspace's RuntimeOperations with a shared VelRuntime. It
 * holds two things: the runtime, and a function that posts work to the main queue. Each override
 * forwards to the runtime in the source. The one override that can answer by itself, sendFiles,
 * uses the queue to deliver that answer. runtime() reaches past the interface to the runtime
 * itself.
 */
#pragma once

#include <memory>

#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/workspace/runtime_operations.h"

namespace velmorine::workspace {

// The runtime's operations as the workspace asks for them.
class VelRuntimeOperations final : public RuntimeOperations {
 public:
  // `mainQueue` delivers the completions that this adapter answers itself.
  VelRuntimeOperations(std::shared_ptr<runtime::VelRuntime> runtime,
                       std::function<void(std::function<void()>)> mainQueue);

  // Returns the runtime itself, for callers that need more than the interface. The adapter must
  // have been built with a non-null runtime, since the pointer is dereferenced as is.
  runtime::VelRuntime& runtime() { return *runtime_; }

  void setOnSnapshot(std::function<void(runtime::RuntimeSnapshot)> onSnapshot) override;
  void start() override;
  void suspend(std::function<void()> paused) override;
  void resume() override;
  void shutdown(std::function<void()> completion) override;
  void refreshDeviceName() override;
  void configureReminders() override;
  void connectPeer(runtime::DeviceID device) override;
  void selectConversation(runtime::DeviceContact contact, bool earlier) override;
  void sendText(std::string text, runtime::DeviceContact contact, TextSent completion) override;
  void resendMessage(runtime::MessageID message, runtime::DeviceContact contact,
                     TextSent completion) override;
  void cancelMessage(runtime::MessageID message, runtime::DeviceContact contact) override;
  void cancelReminder(runtime::DeviceID device) override;
  void clearConversation(runtime::DeviceContact contact, Completion completion) override;
  void setPeerBlocked(runtime::DeviceContact contact, bool blocked) override;
  void resolveChangedKey(runtime::DeviceID device, runtime::KeyFingerprint shownKey,
                         bool separate) override;
  void holdChosenKey(runtime::DeviceID device, runtime::KeyFingerprint key) override;
  void dismissKeyClaim(runtime::DeviceID device) override;
  void verifyPeer(runtime::DeviceContact contact) override;
  void setNetworkEnabled(bool enabled) override;
  void updatePreferences(std::function<void(store::AppPreferences&)> change) override;
  void renameDevice(std::optional<std::string> name, Completion completion) override;
  void resetDevices(Completion completion) override;
  // The batch is taken by value so its prepared contents can be moved on into the runtime.
  void sendFiles(PreparedAttachments batch, runtime::DeviceContact contact,
                 FilesSent completion) override;
  void acceptTransfer(runtime::TransferID transfer, std::filesystem::path destination) override;
  void declineTransfer(runtime::TransferID transfer) override;
  void cancelTransfer(runtime::TransferID transfer) override;
  void retryTransfer(runtime::TransferID transfer) override;
  void hideEndedTransfers(std::optional<runtime::DeviceContact> contact,
                          std::optional<runtime::TransferID> transfer,
                          Completion completion) override;
  void recoverReceives(std::filesystem::path destination) override;
  void removeReceivedRecord(runtime::TransferID transfer) override;
  void relinkReceivedFolder(runtime::TransferID transfer, std::filesystem::path folder,
                            ReceivedFolderRelinked completion) override;
  void openReceivedFolder(ReceivedFolderOpened completion) override;

 private:
  // The runtime is shared with its other holders, and the adapter keeps it alive for as long as
  // the adapter lives.
  std::shared_ptr<runtime::VelRuntime> runtime_;
  // Takes a function to run later on the main queue. In this adapter it is used only to deliver
  // the refusal from sendFiles.
  std::function<void(std::function<void()>)> mainQueue_;
};

}  // namespace velmorine::workspace
