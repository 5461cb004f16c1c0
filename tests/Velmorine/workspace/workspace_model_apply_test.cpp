/*
 * Tests how WorkspaceModel::apply turns a run of runtime snapshots into unread counts, message and
 * file notifications, and language changes. The fixture connects to the model's signals and
 * records each emission. For a message notification it also records how many messages the model
 * showed and how many the applied snapshot held. The tests apply snapshots one after another and
 * check that a message or offer is counted and announced once, only while its conversation is not
 * being viewed. They also check that anything already seen or viewed is never counted again.
 */
#include <gtest/gtest.h>

#include "Velmorine/workspace/workspace_model.h"
#include "tests/Velmorine/workspace/workspace_fixture.h"

namespace velmorine::workspace::testing {
namespace {

using transfer::TransferState;

// Records the signals: which one, with which peer, and what the model showed meanwhile.
class ApplyingSnapshots : public WorkspaceFixture {
 protected:
  // Connected before any snapshot is applied, so every emission in a test is recorded.
  ApplyingSnapshots() {
    QObject::connect(model.get(), &WorkspaceModel::unreadChanged, [this] { ++unreadRuns; });
    QObject::connect(
        model.get(), &WorkspaceModel::incomingNotification,
        [this](const runtime::RuntimePeer* peer, const runtime::RuntimeSnapshot& applied) {
          // A notification for a contact that has no listed peer passes a null peer, recorded here
          // as none.
          hooks.push_back("message " + (peer ? peer->id() : std::string("none")));
          // Read during the signal, so a test can tell whether the model had already switched to
          // the new snapshot.
          shownDuringHook = model->snapshot().messages.size();
          appliedDuringHook = applied.messages.size();
        });
    QObject::connect(model.get(), &WorkspaceModel::incomingFileNotification,
                     [this](const runtime::RuntimePeer* peer, const runtime::RuntimeSnapshot&) {
                       hooks.push_back("file " + (peer ? peer->id() : std::string("none")));
                     });
    QObject::connect(model.get(), &WorkspaceModel::languageChanged,
                     [this](const std::string& language) { languages.push_back(language); });
  }

  runtime::RuntimeSnapshot snapshot(std::vector<runtime::RuntimeMessage> messages,
                                    std::vector<transfer::RuntimeTransfer> transfers = {},
                                    bool notifications = true) {
    runtime::RuntimeSnapshot snapshot;
    // Every snapshot lists a and b, so messages from either come from a listed peer; notifications
    // default to on.
    snapshot.peers = {peer("a"), peer("b")};
    snapshot.messages = std::move(messages);
    snapshot.transfers = std::move(transfers);
    snapshot.preferences.notificationsEnabled = notifications;
    return snapshot;
  }

  // The application in front, the main window showing a's conversation.
  void viewA() {
    applyPeers({peer("a"), peer("b")});
    model->setSelectedPeerID("a");
    // Zeroed so a test counts only the runs its own applies cause.
    unreadRuns = 0;
  }

  int unreadRuns = 0;
  std::vector<std::string> hooks;
  std::vector<std::string> languages;
  size_t shownDuringHook = 0;
  size_t appliedDuringHook = 0;
};

TEST_F(ApplyingSnapshots, AMessageOfTheViewedContactIsNeverCounted) {
  viewA();
  // m1 arrives while a is being viewed, so it is taken as seen, with no count and no notification.
  model->apply(snapshot({message("m1", "a")}));
  EXPECT_TRUE(model->unread().empty());
  EXPECT_TRUE(hooks.empty());
  // Not later either, once the user looks elsewhere.
  model->setSelectedPeerID("b");
  model->apply(snapshot({message("m1", "a")}));
  EXPECT_TRUE(model->unread().empty());
  EXPECT_TRUE(hooks.empty());
}

TEST_F(ApplyingSnapshots, EachNewMessageCountsAndNotifiesOnceWhileNotViewed) {
  viewA();
  // With the application inactive, a is not being viewed, so its messages count.
  model->setApplicationActive(false);
  // o1 is outgoing, so it is neither counted nor announced; m1 and m2 make the count 2.
  model->apply(snapshot({message("m1", "a"), message("m2", "a"), message("o1", "a", true)}));
  EXPECT_EQ(model->unread(), (std::map<std::string, std::int64_t>{{"a", 2}}));
  EXPECT_EQ(hooks, (std::vector<std::string>{"message a", "message a"}));
  // Two counts, one run per assignment, and one more once the snapshot is in.
  EXPECT_EQ(unreadRuns, 3);
  // The hooks see the snapshot being applied while the model still shows the previous one.
  EXPECT_EQ(appliedDuringHook, 3u);
  EXPECT_EQ(shownDuringHook, 0u);
  EXPECT_EQ(model->snapshot().messages.size(), 3u);

  // Applying the same messages again adds nothing, because each message is counted only once.
  model->apply(snapshot({message("m1", "a"), message("m2", "a"), message("o1", "a", true)}));
  EXPECT_EQ(model->unread().at("a"), 2);
  EXPECT_EQ(hooks.size(), 2u);
}

// Snapshots whose message window is stamped as the last one's bring no new message; the
// messages seen before them still count as seen once the window changes again.
TEST_F(ApplyingSnapshots, AnUnchangedWindowBringsNothingNewAndTheNextChangeCountsOnce) {
  viewA();
  model->setApplicationActive(false);
  const auto stamped = [this](std::vector<runtime::RuntimeMessage> messages, std::uint64_t stamp,
                              std::uint64_t bytes) {
    auto made =
        snapshot(std::move(messages), {transferOf("t1", "a", TransferState::transferring, true)});
    made.transfers[0].bytes = bytes;
    made.messagesStamp = stamp;
    return made;
  };
  // Stamp 1 with m1 counts m1 once. The next three snapshots keep stamp 1 and change only the
  // transfer's bytes, which the model still takes in while a's count stays 1.
  model->apply(stamped({message("m1", "a")}, 1, 0));
  for (std::uint64_t bytes = 1; bytes <= 3; ++bytes) {
    model->apply(stamped({message("m1", "a")}, 1, bytes));
    EXPECT_EQ(model->snapshot().transfers[0].bytes, bytes);
  }
  EXPECT_EQ(model->unread().at("a"), 1);
  // A new stamp means the window changed: only m2 is new, so a goes from 1 to 2 and one more
  // notification fires.
  model->apply(stamped({message("m1", "a"), message("m2", "a")}, 2, 3));
  EXPECT_EQ(model->unread().at("a"), 2);
  EXPECT_EQ(hooks, (std::vector<std::string>{"message a", "message a"}));
  // An unstamped snapshot is compared message by message.
  model->apply(snapshot({message("m1", "a"), message("m2", "a"), message("m3", "b")}));
  EXPECT_EQ(model->unread().at("b"), 1);
  EXPECT_EQ(hooks.size(), 3u);
}

// `counted` says whether m1 from a should be counted and announced under these settings.
struct ViewCase {
  const char* name;
  bool active;
  bool visible;
  WorkspaceSection section;
  const char* selected;
  bool counted;
};

class BeingViewed : public ApplyingSnapshots, public ::testing::WithParamInterface<ViewCase> {};

// The message counts unless all four hold: the application is active, the workspace is visible,
// the conversation section is shown and a is selected. Each case after the first breaks exactly
// one of these.
TEST_P(BeingViewed, TakesAllFourConditions) {
  const auto& c = GetParam();
  applyPeers({peer("a"), peer("b")});
  model->setSelectedPeerID(c.selected);
  model->setSection(c.section);
  model->setApplicationActive(c.active);
  model->setWorkspaceVisible(c.visible);
  model->apply(snapshot({message("m1", "a")}));
  EXPECT_EQ(model->unread().contains("a"), c.counted);
  EXPECT_EQ(hooks.size(), c.counted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeingViewed,
    ::testing::Values(ViewCase{"viewed", true, true, WorkspaceSection::conversation, "a", false},
                      ViewCase{"inactive", false, true, WorkspaceSection::conversation, "a", true},
                      ViewCase{"hidden", true, false, WorkspaceSection::conversation, "a", true},
                      ViewCase{"transfersPane", true, true, WorkspaceSection::transfers, "a", true},
                      ViewCase{"otherPeer", true, true, WorkspaceSection::conversation, "b", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ApplyingSnapshots, WithoutNotificationsCountsStillRise) {
  // Turning notifications off suppresses only the hook; the unread count still rises.
  model->apply(snapshot({message("m1", "a")}, {}, /*notifications=*/false));
  EXPECT_EQ(model->unread().at("a"), 1);
  EXPECT_TRUE(hooks.empty());
}

TEST_F(ApplyingSnapshots, OnlyLiveMessagesCountWhenTheSnapshotNamesThem) {
  auto first = snapshot({message("old", "a"), message("live", "b")});
  // With liveIncoming set, only the named IDs count, so old from a is taken as seen without a
  // count.
  first.liveIncoming = std::set<std::string>{"live"};
  model->apply(first);
  EXPECT_EQ(model->unread(), (std::map<std::string, std::int64_t>{{"b", 1}}));
  // A message seen once is not counted later, even when nothing is named live any more.
  auto second = snapshot({message("old", "a"), message("live", "b"), message("new", "a")});
  // No liveIncoming here, so every unseen message counts: new counts for a, while old, already
  // seen in the first snapshot, does not.
  model->apply(second);
  EXPECT_EQ(model->unread(), (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1}}));
}

TEST_F(ApplyingSnapshots, AMessageFromAnUnlistedPeerNotifiesWithNoPeer) {
  model->apply(snapshot({message("m1", "stranger")}));
  EXPECT_EQ(hooks, (std::vector<std::string>{"message none"}));
}

TEST_F(ApplyingSnapshots, AnOfferIsAnnouncedOnceWhileTheRuntimeReportsIt) {
  const auto offer = [](TransferState state) { return transferOf("t1", "a", state); };
  // An offering transfer is not announced. The first pending state is announced once, and later
  // state changes of the same t1 do not announce it again.
  model->apply(snapshot({}, {offer(TransferState::offering)}));
  EXPECT_TRUE(hooks.empty());
  model->apply(snapshot({}, {offer(TransferState::pending)}));
  model->apply(snapshot({}, {offer(TransferState::transferring)}));
  model->apply(snapshot({}, {offer(TransferState::pending)}));
  EXPECT_EQ(hooks, (std::vector<std::string>{"file a"}));
  EXPECT_EQ(model->unread().at("a"), 1);
  // Gone from the snapshot, it is forgotten: back again, it is news again.
  model->apply(snapshot({}, {}));
  model->apply(snapshot({}, {offer(TransferState::pending)}));
  EXPECT_EQ(hooks, (std::vector<std::string>{"file a", "file a"}));
  // Outgoing transfers are never offers to us.
  model->apply(snapshot({}, {transferOf("t2", "b", TransferState::pending, true)}));
  EXPECT_EQ(hooks.size(), 2u);
}

TEST_F(ApplyingSnapshots, AnOfferOfTheViewedContactIsRememberedUncounted) {
  viewA();
  // Seen while a was being viewed, t1 is remembered, so it is neither counted nor announced after
  // the user switches to b.
  model->apply(snapshot({}, {transferOf("t1", "a", TransferState::pending)}));
  model->setSelectedPeerID("b");
  model->apply(snapshot({}, {transferOf("t1", "a", TransferState::pending)}));
  EXPECT_TRUE(hooks.empty());
  EXPECT_FALSE(model->unread().contains("a"));
}

TEST_F(ApplyingSnapshots, AnOfferNotifiesWithNoPeerAndCountsWithNobodyListening) {
  model->apply(snapshot({}, {transferOf("t1", "stranger", TransferState::pending)}));
  EXPECT_EQ(hooks, (std::vector<std::string>{"file none"}));
  // With no receiver connected to the file signal, t2 is still counted for a.
  QObject::disconnect(model.get(), &WorkspaceModel::incomingFileNotification, nullptr, nullptr);
  model->apply(snapshot({}, {transferOf("t2", "a", TransferState::pending)}));
  EXPECT_EQ(hooks.size(), 1u);
  EXPECT_EQ(model->unread().at("a"), 1);
}

TEST_F(ApplyingSnapshots, TheLanguageHookRunsOnceForEachChange) {
  auto next = snapshot({});
  model->apply(next);  // "system" after the placeholder's "system"
  next.preferences.language = "ja";
  // The change from system to ja emits once, applying ja again emits nothing, and going back to
  // system emits again.
  model->apply(next);
  model->apply(next);
  next.preferences.language = "system";
  model->apply(next);
  EXPECT_EQ(languages, (std::vector<std::string>{"ja", "system"}));
}

}  // namespace
}  // namespace velmorine::workspace::testing
