/*
 * Tests which items WorkspaceModel lists for the selected contact and what selecting a contact
 * does. That covers the runtime calls it makes, the unread count it clears and the attachment
 * preparation it gives that contact. Selection happens through setSelectedPeerID and through
 * setConversationSelection, which ties the peer list's selection to the conversation section. The
 * fixture's RecordingRuntime and FakePreparation make these effects visible as call lines and
 * preparation pointers.
 */
#include <gtest/gtest.h>

#include "Velmorine/workspace/workspace_model.h"
#include "tests/Velmorine/workspace/workspace_fixture.h"

namespace velmorine::workspace::testing {
namespace {

using transfer::TransferState;

using Conversation = WorkspaceFixture;

TEST_F(Conversation, ListsTheSelectedContactsItemsInHistoryOrder) {
  runtime::RuntimeSnapshot snapshot;
  // The history-order keys spell the contact in lower case, yet they place Peer-A's items. m3,
  // whose contact is spelled peer-a, is not one of Peer-A's messages.
  snapshot.historyOrder = {{"message:peer-a:m2", 1}, {"transfer:peer-a:t1", 2}};
  snapshot.messages = {message("m1", "Peer-A", false, 1), message("m2", "Peer-A", true, 9),
                       message("m3", "peer-a", false, 0)};
  snapshot.transfers = {transferOf("t1", "Peer-A", TransferState::committed, false, 8)};
  applyPeers({peer("Peer-A")}, snapshot);
  // With no contact selected, nothing is listed.
  EXPECT_TRUE(model->conversationItems().empty());

  model->setSelectedPeerID("Peer-A");
  const auto messages = model->conversationMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].id, "m1");
  EXPECT_EQ(messages[1].id, "m2");
  // Items in historyOrder come first, by rank: m2 at 1, then t1 at 2. m1 is not in the order and
  // follows them, even though its date of 1 is earlier than both.
  const auto items = model->conversationItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id(), "message:m2");
  EXPECT_EQ(items[1].id(), "transfer:t1");
  EXPECT_EQ(items[2].id(), "message:m1");
  EXPECT_TRUE(model->itemPrecedes(items[0], items[1]));
  EXPECT_TRUE(model->itemPrecedes(items[1], items[2]));
  EXPECT_FALSE(model->itemPrecedes(items[2], items[0]));
}

TEST_F(Conversation, SelectingAPeerLoadsReadsAndDialsIt) {
  int unreadRuns = 0;
  QObject::connect(model.get(), &WorkspaceModel::unreadChanged, [&] { ++unreadRuns; });
  auto past = peer("h");
  past.historical = true;
  // a is offline, yet selecting it still dials it; h is historical and is not dialled.
  applyPeers({peer("a", /*online=*/false), past});
  model->setUnread({{"a", 2}, {"h", 1}});
  model->setSection(WorkspaceSection::received);
  // Zeroed after the setup so that unreadRuns counts only what the selection changes.
  unreadRuns = 0;

  model->setSelectedPeerID("a");
  EXPECT_EQ(model->section(), WorkspaceSection::conversation);
  // selectConversation records the identifier, while connectPeer records the device wire-a from
  // contactOf.
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"selectConversation a first", "connectPeer wire-a"}));
  // Only a's count is removed; h keeps its 1, and the change emits unreadChanged once.
  EXPECT_EQ(model->unread(), (std::map<std::string, std::int64_t>{{"h", 1}}));
  EXPECT_EQ(unreadRuns, 1);
  // Every time it is selected; a historical peer is not dialled.
  model->setSelectedPeerID("a");
  model->setSelectedPeerID("h");
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"selectConversation a first", "connectPeer wire-a",
                                      "selectConversation a first", "connectPeer wire-a",
                                      "selectConversation h first"}));
}

TEST_F(Conversation, FilesPickedWithoutAPeerGoToThePeerSelectedNext) {
  applyPeers({peer("a"), peer("b")});
  // preparations[0] is the first preparation the model made, the one with no recipient. Giving it
  // files makes the next selected peer adopt it.
  auto picked = preparations[0];
  picked->selections = true;
  model->setSelectedPeerID("a");
  EXPECT_EQ(model->attachments(), picked);
  // Once adopted, it is bound to a and becomes a's draft, and the model makes a new preparation
  // with no recipient.
  EXPECT_EQ(picked->recipientID(), "a");
  EXPECT_EQ(model->attachmentDrafts().at("a"), picked);
  EXPECT_NE(model->unaddressedAttachments(), picked);
  EXPECT_EQ(unaddressed().recipientID(), std::nullopt);

  model->setSelectedPeerID("b");
  // b had no draft, so it gets a new, empty preparation bound to b.
  EXPECT_EQ(current().recipientID(), "b");
  EXPECT_FALSE(current().hasSelections());
  EXPECT_EQ(model->attachmentDrafts().at("b"), model->attachments());

  // With no peer selected, the current preparation is the unaddressed one; selecting a again
  // brings back a's draft.
  model->setSelectedPeerID(std::nullopt);
  EXPECT_EQ(model->attachments(), model->unaddressedAttachments());
  model->setSelectedPeerID("a");
  EXPECT_EQ(model->attachments(), picked);
}

struct ChoiceCase {
  const char* name;
  std::function<void(FakePreparation& own, FakePreparation& unaddressed)> state;
  // Whether a send from a's draft is started before leaving a, which leaves a's own preparation
  // with a send waiting.
  bool pendingSend;
  bool keepsOwn;
};

class PreparationChoice : public WorkspaceFixture,
                          public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PreparationChoice, KeepsThePeersOwnUnlessTheUnaddressedOneIsBusy) {
  applyPeers({peer("a"), peer("b")});
  model->setSelectedPeerID("a");
  const auto own = model->attachments();
  model->setDraft("hello", "a");
  // The queued text's completion is never called, so this send stays pending.
  if (GetParam().pendingSend) model->send();
  model->setSelectedPeerID(std::nullopt);
  const auto waiting = model->unaddressedAttachments();
  // The case sets the state of a's own preparation and of the unaddressed one while no peer is
  // selected.
  GetParam().state(static_cast<FakePreparation&>(*own), static_cast<FakePreparation&>(*waiting));

  model->setSelectedPeerID("a");
  if (GetParam().keepsOwn) {
    EXPECT_EQ(model->attachments(), own);
    EXPECT_EQ(model->unaddressedAttachments(), waiting);
  } else {
    // The busy unaddressed preparation becomes a's draft and is bound to a, and a new unaddressed
    // preparation takes its place.
    EXPECT_EQ(model->attachments(), waiting);
    EXPECT_EQ(model->attachmentDrafts().at("a"), waiting);
    EXPECT_EQ(waiting->recipientID(), "a");
    EXPECT_NE(model->unaddressedAttachments(), waiting);
  }
}

// The unaddressed preparation is taken over only when it is busy, meaning it has files, an open
// chooser or pending imports. a's own preparation must also have no files, no open chooser, no
// imports and no pending send.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreparationChoice,
    ::testing::Values(
        ChoiceCase{"neitherBusy", [](FakePreparation&, FakePreparation&) {}, false, true},
        ChoiceCase{"unaddressedHasFiles",
                   [](FakePreparation&, FakePreparation& u) { u.selections = true; }, false, false},
        ChoiceCase{"unaddressedChoosing",
                   [](FakePreparation&, FakePreparation& u) { u.chooserOpen = true; }, false,
                   false},
        ChoiceCase{"unaddressedImporting",
                   [](FakePreparation&, FakePreparation& u) { u.imports = 1; }, false, false},
        ChoiceCase{"bothHaveFiles",
                   [](FakePreparation& o, FakePreparation& u) {
                     o.selections = true;
                     u.selections = true;
                   },
                   false, true},
        ChoiceCase{"ownChoosing",
                   [](FakePreparation& o, FakePreparation& u) {
                     o.chooserOpen = true;
                     u.selections = true;
                   },
                   false, true},
        ChoiceCase{"ownImporting",
                   [](FakePreparation& o, FakePreparation& u) {
                     o.imports = 2;
                     u.selections = true;
                   },
                   false, true},
        ChoiceCase{"ownSendPending",
                   [](FakePreparation&, FakePreparation& u) { u.selections = true; }, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Conversation, ThePeerListSelectionIsTheConversationPanes) {
  applyPeers({peer("a"), peer("b")});
  model->setConversationSelection("a");
  EXPECT_EQ(model->conversationSelection(), "a");
  // Outside the conversation section the pane reports no selection, though the selected peer is
  // kept.
  model->setSection(WorkspaceSection::transfers);
  EXPECT_EQ(model->conversationSelection(), std::nullopt);
  // Leaving the conversation pane does not drop the selection.
  model->setConversationSelection(std::nullopt);
  EXPECT_EQ(model->selectedPeerID(), "a");
  EXPECT_EQ(model->section(), WorkspaceSection::transfers);
  // Choosing a peer from another pane selects it and shows its conversation.
  model->setConversationSelection("b");
  EXPECT_EQ(model->selectedPeerID(), "b");
  EXPECT_EQ(model->section(), WorkspaceSection::conversation);
  // In the conversation section, clearing the selection does deselect the peer.
  model->setConversationSelection(std::nullopt);
  EXPECT_EQ(model->selectedPeerID(), std::nullopt);
}

}  // namespace
}  // namespace velmorine::workspace::testing
