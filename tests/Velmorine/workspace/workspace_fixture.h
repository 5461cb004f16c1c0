/*
 * Builds a WorkspaceModel whose collaborators are all test doubles. RecordingRuntime turns each
 * runtime operation except setOnSnapshot into a line in `calls` and stores the completions it is
 * given for the test to call. FakePreparation stands in for every attachment preparation the model
 * asks for. The model's replacements queue texts, batches and history clears into the fixture's
 * vectors. Peers, messages and transfers are all built through contactOf, so a test can spell the
 * expected call lines by the same rule. A test drives the model through apply, applyPeers and the
 * setters, then reads `calls`, the queues and the preparations.
 */
#pragma once

// A workspace model over a runtime that records what it is asked, preparations whose state a
// test sets by hand, and send closures that keep their completions until the test answers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/workspace/workspace_model.h"

namespace velmorine::workspace::testing {

// The contact of a row the tests name `id`: a contact kept apart under the device "wire-<id>", so
// that a call naming the device is told from one naming the contact.
inline runtime::DeviceContact contactOf(const std::string& id) {
  // For example, contactOf("a") has the device wire-a and the identifier a. That is why the tests
  // expect "connectPeer wire-a" while selectConversation records plain a.
  return runtime::DeviceContact(runtime::DeviceID("wire-" + id), id);
}

// A contact as a recorded call spells it: its device, then its identifier.
inline std::string spoken(const runtime::DeviceContact& contact) {
  // spoken(contactOf("a")) is "wire-a a". Only some overrides record the contact this way; others
  // record just its identifier, so an expected line has to follow the override that wrote it.
  return contact.device().text() + " " + contact.id();
}

// Each override except setOnSnapshot appends one line to `calls`, so a test checks both which
// operations ran and in what order. Completions an override stores are kept in call order, one
// vector per kind, and none runs until the test calls it.
class RecordingRuntime final : public RuntimeOperations {
 public:
  std::vector<std::string> calls;
  // The handler the model set most recently; calling it feeds the model a snapshot the way the
  // runtime would.
  std::function<void(runtime::RuntimeSnapshot)> onSnapshot;
  std::vector<TextSent> textCompletions;
  std::vector<std::function<void(store::AppPreferences&)>> preferenceChanges;
  // What the transfer and library views wait for, kept until the test answers.
  std::vector<std::filesystem::path> acceptedFolders;
  std::vector<ReceivedFolderOpened> folderOpenings;
  std::vector<Completion> hideCompletions;
  // One pair per hideEndedTransfers call: the contact's identifier or nullopt, then the transfer
  // as runtime::textOf renders it.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> hideRequests;
  std::vector<ReceivedFolderRelinked> relinkCompletions;
  std::vector<std::filesystem::path> relinkFolders;
  // What each suspension is to call once networking has stopped.
  std::vector<std::function<void()>> pauses;

  void setOnSnapshot(std::function<void(runtime::RuntimeSnapshot)> handler) override {
    onSnapshot = std::move(handler);
  }
  void start() override { calls.push_back("start"); }
  // Keeps `paused` next to the recorded line, so the model's wait for the pause lasts until the
  // test runs the stored callback.
  void suspend(std::function<void()> paused) override {
    calls.push_back("suspend");
    pauses.push_back(std::move(paused));
  }
  void resume() override { calls.push_back("resume"); }
  void shutdown(std::function<void()>) override { calls.push_back("shutdown"); }
  void refreshDeviceName() override { calls.push_back("refreshDeviceName"); }
  void configureReminders() override { calls.push_back("configureReminders"); }
  void connectPeer(runtime::DeviceID device) override {
    calls.push_back("connectPeer " + device.text());
  }
  // Records the contact's identifier, not its device, followed by earlier or first according to
  // the flag.
  void selectConversation(runtime::DeviceContact contact, bool earlier) override {
    calls.push_back("selectConversation " + contact.id() + (earlier ? " earlier" : " first"));
  }
  void sendText(std::string text, runtime::DeviceContact contact, TextSent completion) override {
    calls.push_back("sendText " + text + " " + spoken(contact));
    textCompletions.push_back(std::move(completion));
  }
  void resendMessage(runtime::MessageID message, runtime::DeviceContact contact,
                     TextSent completion) override {
    calls.push_back("resendMessage " + message.text() + " " + contact.id());
    textCompletions.push_back(std::move(completion));
  }
  void cancelMessage(runtime::MessageID message, runtime::DeviceContact contact) override {
    calls.push_back("cancelMessage " + message.text() + " " + contact.id());
  }
  void cancelReminder(runtime::DeviceID device) override {
    calls.push_back("cancelReminder " + device.text());
  }
  void clearConversation(runtime::DeviceContact contact, Completion) override {
    calls.push_back("clearConversation " + spoken(contact));
  }
  void setPeerBlocked(runtime::DeviceContact contact, bool blocked) override {
    calls.push_back("setPeerBlocked " + contact.id() + (blocked ? " true" : " false"));
  }
  // The line ends in separate or replace, so a test can see which choice the model passed.
  void resolveChangedKey(runtime::DeviceID device, runtime::KeyFingerprint shownKey,
                         bool separate) override {
    calls.push_back("resolveChangedKey " + device.text() + " " + shownKey.text() +
                    (separate ? " separate" : " replace"));
  }
  void holdChosenKey(runtime::DeviceID device, runtime::KeyFingerprint key) override {
    calls.push_back("holdChosenKey " + device.text() + " " + key.text());
  }
  void dismissKeyClaim(runtime::DeviceID device) override {
    calls.push_back("dismissKeyClaim " + device.text());
  }
  void verifyPeer(runtime::DeviceContact contact) override {
    calls.push_back("verifyPeer " + spoken(contact));
  }
  void setNetworkEnabled(bool enabled) override {
    calls.push_back(enabled ? "setNetworkEnabled true" : "setNetworkEnabled false");
  }
  void updatePreferences(std::function<void(store::AppPreferences&)> change) override {
    calls.push_back("updatePreferences");
    preferenceChanges.push_back(std::move(change));
  }
  void renameDevice(std::optional<std::string>, Completion) override {
    calls.push_back("renameDevice");
  }
  void resetDevices(Completion) override { calls.push_back("resetDevices"); }
  void sendFiles(PreparedAttachments, runtime::DeviceContact contact, FilesSent) override {
    calls.push_back("sendFiles " + spoken(contact));
  }
  void acceptTransfer(runtime::TransferID transfer, std::filesystem::path folder) override {
    calls.push_back("acceptTransfer " + transfer.text());
    acceptedFolders.push_back(std::move(folder));
  }
  void declineTransfer(runtime::TransferID transfer) override {
    calls.push_back("declineTransfer " + transfer.text());
  }
  void cancelTransfer(runtime::TransferID transfer) override {
    calls.push_back("cancelTransfer " + transfer.text());
  }
  void retryTransfer(runtime::TransferID transfer) override {
    calls.push_back("retryTransfer " + transfer.text());
  }
  void hideEndedTransfers(std::optional<runtime::DeviceContact> contact,
                          std::optional<runtime::TransferID> transfer,
                          Completion completion) override {
    calls.push_back("hideEndedTransfers");
    hideRequests.emplace_back(contact ? std::optional(contact->id()) : std::nullopt,
                              runtime::textOf(transfer));
    hideCompletions.push_back(std::move(completion));
  }
  void recoverReceives(std::filesystem::path) override { calls.push_back("recoverReceives"); }
  void removeReceivedRecord(runtime::TransferID transfer) override {
    calls.push_back("removeReceivedRecord " + transfer.text());
  }
  void relinkReceivedFolder(runtime::TransferID transfer, std::filesystem::path folder,
                            ReceivedFolderRelinked completion) override {
    calls.push_back("relinkReceivedFolder " + transfer.text());
    relinkFolders.push_back(std::move(folder));
    relinkCompletions.push_back(std::move(completion));
  }
  void openReceivedFolder(ReceivedFolderOpened completion) override {
    calls.push_back("openReceivedFolder");
    folderOpenings.push_back(std::move(completion));
  }
};

// A preparation whose published state the test sets; `clear` and `finishSent` behave as the
// real one's do.
class FakePreparation final : public AttachmentPreparation {
 public:
  // `recipient` is whatever the model's factory call passed: a contact identifier, or nullopt for
  // a preparation with no recipient yet.
  explicit FakePreparation(std::optional<std::string> recipient)
      : recipient(std::move(recipient)) {}

  // The public fields are the state the overrides publish. Tests set them directly to put the
  // preparation in a given state, for example `selections` or `chooserOpen`.
  bool selections = false;
  std::optional<PreparedAttachments> batch;
  bool isPreparing = false;
  std::int64_t imports = 0;
  std::optional<transfer::ContentFailure::Case> failure;
  std::optional<std::string> recipient;
  bool chooserOpen = false;
  int chooseCalls = 0;
  std::vector<transfer::AttachmentPick> picks;
  int clearCalls = 0;
  std::vector<core::Uuid> sent;

  // Files chosen and prepared into a batch with a fresh identifier.
  void prepare() {
    selections = true;
    // Only the identifier matters to finishSent, so the batch's second member is left null.
    batch = PreparedAttachments{core::Uuid::random(), nullptr};
  }

  bool hasSelections() const override { return selections; }
  std::optional<PreparedAttachments> prepared() const override { return batch; }
  bool preparing() const override { return isPreparing; }
  std::int64_t pendingImports() const override { return imports; }
  std::optional<transfer::ContentFailure::Case> error() const override { return failure; }
  void setError(std::optional<transfer::ContentFailure::Case> error) override { failure = error; }
  const std::optional<std::string>& recipientID() const override { return recipient; }
  bool choosing() const override { return chooserOpen; }
  // Binding fails only when the preparation is already bound to a different contact. Binding again
  // to the same contact, or binding one with no recipient, succeeds and sets the recipient.
  bool bindRecipient(const std::string& contactID) override {
    if (recipient && *recipient != contactID) return false;
    recipient = contactID;
    return true;
  }
  void choose(transfer::AttachmentPick pick) override {
    ++chooseCalls;
    picks.push_back(pick);
  }
  // Resets the published state and counts the call, but keeps the recipient, `chooserOpen`, and
  // the recorded picks and sent identifiers.
  void clear() override {
    ++clearCalls;
    selections = false;
    batch.reset();
    isPreparing = false;
    imports = 0;
    failure.reset();
  }
  // Unlike clear, this leaves `selections`, pending imports and any error in place, so
  // hasSelections can still be true after a cancel.
  void cancel() override {
    batch.reset();
    isPreparing = false;
  }
  // Every finished batch is recorded, but the preparation clears only when the identifier matches
  // the batch it currently holds. A stale identifier from an earlier batch leaves the newer one
  // untouched.
  void finishSent(const core::Uuid& batchID) override {
    sent.push_back(batchID);
    if (batch && batch->id == batchID) clear();
  }
  // Counts one more pending import and returns the current generation unchanged. importFinished
  // only records its result and never lowers `imports`, so a test lowers it by hand.
  std::int64_t beginImport() override {
    ++imports;
    return generation;
  }
  void importFinished(std::vector<std::filesystem::path> files, bool failed,
                      std::int64_t generation) override {
    finishedImports.push_back({std::move(files), failed, generation});
  }

  struct Import {
    std::vector<std::filesystem::path> files;
    bool failed = false;
    std::int64_t generation = 0;
  };
  // Returned by beginImport; nothing in the fake advances it, so it changes only when a test sets
  // it.
  std::int64_t generation = 0;
  std::vector<Import> finishedImports;

  // The returned token owns the callback, and the fake keeps only a weak reference to it. An
  // observer is therefore notified only while someone holds its token, and dropping the token ends
  // the notifications.
  std::shared_ptr<void> observe(std::function<void()> changed) override {
    auto token = std::make_shared<std::function<void()>>(std::move(changed));
    observers.push_back(token);
    return token;
  }
  // Tells the observers still holding their token that the published state changed.
  void announce() {
    // Expired entries are skipped here but never removed from `observers`.
    for (const auto& observer : observers) {
      if (const auto changed = observer.lock()) (*changed)();
    }
  }
  std::vector<std::weak_ptr<std::function<void()>>> observers;
};

// A text the model queued through enqueueText; calling `completion` finishes that send.
struct TextCall {
  std::string text;
  runtime::DeviceContact contact;
  RuntimeOperations::TextSent completion;
};
// A batch the model queued through enqueueAttachments, with the completion that finishes it.
struct BatchCall {
  PreparedAttachments batch;
  runtime::DeviceContact contact;
  RuntimeOperations::FilesSent completion;
};
// A history clear the model queued through clearHistory, with the completion that finishes it.
struct ClearCall {
  runtime::DeviceContact contact;
  RuntimeOperations::Completion completion;
};

// By default a peer is online, named "Peer <id>", with a non-empty safety code; tests change only
// the fields they exercise.
inline runtime::RuntimePeer peer(std::string id, bool online = true) {
  runtime::RuntimePeer peer;
  peer.contact = contactOf(id);
  peer.name = "Peer " + id;
  peer.online = online;
  peer.safetyCode = "12345";
  return peer;
}

// A device that calls itself "Nadia laptop" on `platform`, with the key a handshake proved for
// it beginning with `key` (shown as its upper case), or never proven.
inline runtime::RuntimePeer namesake(std::string id, std::string platform, std::string key = {}) {
  auto made = peer(std::move(id));
  made.name = "Nadia laptop";
  made.platform = std::move(platform);
  // The key is padded with '0' to 64 characters, so `key` must be at most 64 long; for example,
  // "ab" becomes ab followed by 62 zeros. An empty key leaves keyFingerprint unset.
  if (!key.empty()) made.keyFingerprint = key + std::string(64 - key.size(), '0');
  return made;
}

inline runtime::RuntimeMessage message(std::string id, std::string contact, bool outgoing = false,
                                       double date = 0) {
  runtime::RuntimeMessage message;
  message.id = std::move(id);
  message.contact = contactOf(contact);
  message.text = "text of " + message.id;
  message.outgoing = outgoing;
  message.date = store::Date{date};
  // Incoming messages are set to received and outgoing ones to acknowledged, so no message built
  // here starts out undelivered.
  message.delivery =
      outgoing ? runtime::MessageDelivery::acknowledged : runtime::MessageDelivery::received;
  return message;
}

// Transfers default to incoming. This matters to the offer tests, where only incoming transfers
// are announced.
inline transfer::RuntimeTransfer transferOf(std::string id, std::string contact,
                                            transfer::TransferState state, bool outgoing = false,
                                            double createdAt = 0) {
  transfer::RuntimeTransfer transfer;
  transfer.id = std::move(id);
  transfer.contact = contactOf(contact);
  transfer.state = state;
  transfer.outgoing = outgoing;
  transfer.createdAt = store::Date{createdAt};
  return transfer;
}

class WorkspaceFixture : public ::testing::Test {
 protected:
  // The model is built in the body, after the default member initializer has created `runtime`,
  // because makeModel hands that pointer to the model.
  WorkspaceFixture() { model = makeModel(); }

  std::unique_ptr<WorkspaceModel> makeModel() {
    WorkspaceModel::Replacements replacements;
    // Texts, attachment batches and history clears go into the fixture's queues together with
    // their completions, where a test finds them as texts, batches and clears.
    replacements.enqueueText = [this](std::string text, runtime::DeviceContact contact,
                                      RuntimeOperations::TextSent done) {
      texts.push_back({std::move(text), std::move(contact), std::move(done)});
    };
    replacements.enqueueAttachments = [this](PreparedAttachments batch,
                                             runtime::DeviceContact contact,
                                             RuntimeOperations::FilesSent done) {
      batches.push_back({std::move(batch), std::move(contact), std::move(done)});
    };
    replacements.clearHistory = [this](runtime::DeviceContact contact,
                                       RuntimeOperations::Completion done) {
      clears.push_back({std::move(contact), std::move(done)});
    };
    return std::make_unique<WorkspaceModel>(
        runtime,
        [this](std::optional<std::string> recipient) {
          auto preparation = std::make_shared<FakePreparation>(std::move(recipient));
          preparations.push_back(preparation);
          return preparation;
        },
        std::move(replacements));
  }

  // Applies a snapshot with these peers (and the rest as given).
  void applyPeers(std::vector<runtime::RuntimePeer> peers, runtime::RuntimeSnapshot snapshot = {}) {
    // Replaces whatever peers `snapshot` had; its other fields pass through as given.
    snapshot.peers = std::move(peers);
    model->apply(std::move(snapshot));
  }

  // These casts rely on every preparation coming from the factory in makeModel, which creates only
  // FakePreparation.
  FakePreparation& current() { return static_cast<FakePreparation&>(*model->attachments()); }
  FakePreparation& unaddressed() {
    return static_cast<FakePreparation&>(*model->unaddressedAttachments());
  }

  // `runtime` is declared first and `model` last, so the model is destroyed first, while the
  // runtime and the queues its replacements write into still exist.
  std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>();
  std::vector<std::shared_ptr<FakePreparation>> preparations;
  std::vector<TextCall> texts;
  std::vector<BatchCall> batches;
  std::vector<ClearCall> clears;
  std::unique_ptr<WorkspaceModel> model;
};

}  // namespace velmorine::workspace::testing
