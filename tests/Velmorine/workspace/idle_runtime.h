#pragma once

// A runtime and an attachment preparation that do nothing: every operation returns at once, no
// snapshot ever comes and nothing is ever prepared. Tests and benchmarks that need the model
// without its runtime start from these and override what they watch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/workspace/attachment_preparation.h"
#include "Velmorine/workspace/runtime_operations.h"

namespace velmorine::workspace::testing {

class IdleRuntime : public RuntimeOperations {
 public:
  void setOnSnapshot(std::function<void(runtime::RuntimeSnapshot)>) override {}
  void start() override {}
  // Calls the pause callback synchronously, before suspend returns. The guard matters because
  // calling an empty std::function throws std::bad_function_call.
  void suspend(std::function<void()> paused) override {
    if (paused) paused();
  }
  void resume() override {}
  // Unlike suspend, the completion is dropped, so a caller waiting to learn that shutdown finished
  // is never told.
  void shutdown(std::function<void()>) override {}
  void refreshDeviceName() override {}
  void configureReminders() override {}
  void connectPeer(runtime::DeviceID) override {}
  void selectConversation(runtime::DeviceContact, bool) override {}
  void sendText(std::string, runtime::DeviceContact, TextSent) override {}
  void resendMessage(runtime::MessageID, runtime::DeviceContact, TextSent) override {}
  void cancelMessage(runtime::MessageID, runtime::DeviceContact) override {}
  void cancelReminder(runtime::DeviceID) override {}
  void clearConversation(runtime::DeviceContact, Completion) override {}
  void setPeerBlocked(runtime::DeviceContact, bool) override {}
  void resolveChangedKey(runtime::DeviceID, runtime::KeyFingerprint, bool) override {}
  void holdChosenKey(runtime::DeviceID, runtime::KeyFingerprint) override {}
  void dismissKeyClaim(runtime::DeviceID) override {}
  void verifyPeer(runtime::DeviceContact) override {}
  void setNetworkEnabled(bool) override {}
  // The editing function is never invoked, so changing preferences through this runtime has no
  // effect.
  void updatePreferences(std::function<void(store::AppPreferences&)>) override {}
  void renameDevice(std::optional<std::string>, Completion) override {}
  void resetDevices(Completion) override {}
  void sendFiles(PreparedAttachments, runtime::DeviceContact, FilesSent) override {}
  void acceptTransfer(runtime::TransferID, std::filesystem::path) override {}
  void declineTransfer(runtime::TransferID) override {}
  void cancelTransfer(runtime::TransferID) override {}
  void retryTransfer(runtime::TransferID) override {}
  void hideEndedTransfers(std::optional<runtime::DeviceContact>, std::optional<runtime::TransferID>,
                          Completion) override {}
  void recoverReceives(std::filesystem::path) override {}
  void removeReceivedRecord(runtime::TransferID) override {}
  void relinkReceivedFolder(runtime::TransferID, std::filesystem::path,
                            ReceivedFolderRelinked) override {}
  void openReceivedFolder(ReceivedFolderOpened) override {}
};

// Keeps only the error it is given.
class IdlePreparation : public AttachmentPreparation {
 public:
  bool hasSelections() const override { return false; }
  std::optional<PreparedAttachments> prepared() const override { return std::nullopt; }
  bool preparing() const override { return false; }
  std::int64_t pendingImports() const override { return 0; }
  std::optional<transfer::ContentFailure::Case> error() const override { return error_; }
  void setError(std::optional<transfer::ContentFailure::Case> error) override { error_ = error; }
  const std::optional<std::string>& recipientID() const override { return recipient_; }
  bool choosing() const override { return false; }
  // Reports success but stores nothing, so recipientID() keeps returning the empty optional in
  // recipient_.
  bool bindRecipient(const std::string&) override { return true; }
  void choose(transfer::AttachmentPick) override {}
  void clear() override {}
  void cancel() override {}
  void finishSent(const core::Uuid&) override {}
  // Always hands out import token 0; importFinished ignores whatever token comes back.
  std::int64_t beginImport() override { return 0; }
  void importFinished(std::vector<std::filesystem::path>, bool, std::int64_t) override {}

 private:
  std::optional<transfer::ContentFailure::Case> error_;
  std::optional<std::string> recipient_;
};

}  // namespace velmorine::workspace::testing
