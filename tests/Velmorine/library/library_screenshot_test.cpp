// What a person sees of transfers and received files: a conversation with a sent photograph and
// notes, and the received library previewing a PDF, each in two languages and both
// appearances, compared with the committed references (tests/Velmorine/workspace/screenshots/).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTreeWidget>

#include "Velmorine/library/chat_thumbnails.h"
#include "Velmorine/library/library_panes.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/workspace/application_appearance.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/detail_area.h"
#include "Velmorine/workspace/workspace_view.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;

// A fixed batch id keeps the sent card and the received container's folder name the same on every
// run, as the references need.
const core::Uuid kBatch = *core::Uuid::parse("5e1f7a30-0000-4000-8000-000000000003");

struct Look {
  const char* language;
  bool dark;
};

// Runs once per Look: a UI language and a light or dark palette.
class LibraryScreenshots : public workspace::testing::ViewFixture,
                           public ::testing::WithParamInterface<Look> {
 protected:
  // TZ is set to UTC so that times drawn in the screenshots do not depend on the machine's zone,
  // and tzset makes the C library take the new value.
  LibraryScreenshots() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (GetParam().dark) QApplication::setPalette(workspace::darkPalette());
  }
  // Puts back the style's standard palette, so a dark case does not carry over into later tests in
  // the same process.
  ~LibraryScreenshots() override {
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  // For example, name("conversation") in the Russian dark look gives
  // "library-conversation-ru-dark".
  std::string name(const char* what) const {
    return std::string("library-") + what + "-" + GetParam().language +
           (GetParam().dark ? "-dark" : "-light");
  }

  // The snapshot of a peer "Office PC" that sent a folder of notes with a photograph first.
  runtime::RuntimeSnapshot snapshot() {
    runtime::RuntimeSnapshot made;
    auto office = workspace::testing::peer("office");
    office.name = "Office PC";
    made.peers = {office};
    made.preferences.language = GetParam().language;
    // The sent photo batch "Trip" uses kBatch as its id, so the received test's container name
    // matches it.
    const auto sent = sentPhotoBatch(folder.path(), "Trip", kBatch.to_string(), "office");
    made.messages = {workspace::testing::message("m0", "office", false, 100)};
    // Gives the one message from "Office PC" a visible text.
    made.messages.edit().front().text = "Here are the notes from the trip.";
    made.transfers = {sent};
    return made;
  }

  void settle() { chat.settle(); }

  velmorine::testing::TemporaryFolder folder;
  ManualChatThumbnails chat;
};

TEST_P(LibraryScreenshots, AConversationWithASentPhotograph) {
  workspace::WorkspaceViewParts parts;
  parts.panes = withLibraryPanes(workspace::placeholderPanes());
  parts.launchGate = [](workspace::WorkspaceModel&) {};
  workspace::WorkspaceView view(*environment, std::move(parts));
  model->apply(snapshot());
  model->setSelectedPeerID("office");
  view.resize(1000, 760);
  view.show();
  // Settles before the screenshot so that the photograph's thumbnail is drawn rather than still
  // pending.
  settle();
  workspace::testing::expectMatchesReference(
      workspace::testing::screenshot(*view.detail()->conversationPane()), name("conversation"));
}

// A batch sent after one that failed waits for the user to retry or cancel that one, and its
// card says so under the failed card, while the device is online.
TEST_P(LibraryScreenshots, ABatchHeldBackByOneThatFailed) {
  workspace::WorkspaceViewParts parts;
  parts.panes = withLibraryPanes(workspace::placeholderPanes());
  parts.launchGate = [](workspace::WorkspaceModel&) {};
  workspace::WorkspaceView view(*environment, std::move(parts));
  auto made = snapshot();
  // Builds a one-item outgoing transfer of 48,000 bytes to "office", with the item's path and the
  // transfer's name both set to name.
  const auto batch = [](const char* id, const char* name, transfer::TransferState state,
                        double createdAt) {
    transfer::RuntimeTransfer sent;
    sent.id = id;
    sent.contact = workspace::testing::contactOf("office");
    sent.outgoing = true;
    sent.state = state;
    sent.createdAt = store::Date{createdAt};
    transfer::TransferDisplayItem item;
    item.entry.path = name;
    item.entry.size = 48'000;
    sent.items.push_back(item);
    sent.name = name;
    sent.itemCount = 1;
    sent.totalBytes = 48'000;
    return sent;
  };
  auto failed = batch("5e1f7a30-0000-4000-8000-000000000004", "budget.ods",
                      transfer::TransferState::failed, 200);
  failed.error = "transfer.error.disconnected";
  // The failed batch has a later one queued behind it that can be retried.
  failed.canRetryQueued = true;
  made.transfers = {failed, batch("5e1f7a30-0000-4000-8000-000000000005", "plans.txt",
                                  transfer::TransferState::queued, 300)};
  // Listing the queued batch's id as held is what makes its card say it waits on the failed one.
  made.heldBatches = {"5e1f7a30-0000-4000-8000-000000000005"};
  model->apply(made);
  model->setSelectedPeerID("office");
  view.resize(1000, 760);
  view.show();
  settle();
  workspace::testing::expectMatchesReference(
      workspace::testing::screenshot(*view.detail()->conversationPane()), name("held-back"));
}

TEST_P(LibraryScreenshots, TheReceivedLibraryPreviewingAPdf) {
  // The container is named "Velmorine-" followed by the batch id, inside the temporary folder, and
  // holds a PDF, a HEIC image, a text file and an empty Maps folder.
  const auto container = folder / ("Velmorine-" + kBatch.to_string());
  writeFile(container / "Trip" / "plan.pdf", pdfOf({595, 842}, 2));
  writeFile(container / "Trip" / "photo.heic", heic(twoColourImage({64, 48})));
  writeText(container / "Trip" / "notes.txt", "notes");
  std::filesystem::create_directories(container / "Trip" / "Maps");
  auto made = snapshot();
  // The received entry points at that container under kBatch, so choosing kBatch below opens it.
  made.received = {receivedEntry(container, kBatch, 600)};
  model->apply(made);
  // The library view is made on its own, outside a workspace, and fed the chat thumbnails' queue
  // and main so that settle drives its loading.
  ReceivedLibraryView view(*environment, {}, ReceivedBrowser::Queues{chat.queue, chat.main});
  view.resize(640, 720);
  view.show();
  // Each step settles before the next: choosing the batch, then loading the Trip folder, then
  // previewing the selected PDF.
  view.choose(kBatch);
  settle();
  view.browser().load(std::vector<std::string>{"Trip"}, 0);
  settle();
  view.browser().setSelected("Trip/plan.pdf");
  view.browser().previewSelection();
  settle();
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(view),
                                             name("received"));
}

// Two looks are used, English light and Russian dark; the test name joins them, as in "enLight"
// and "ruDark".
INSTANTIATE_TEST_SUITE_P(Looks, LibraryScreenshots,
                         ::testing::Values(Look{"en", false}, Look{"ru", true}),
                         [](const auto& row) {
                           return std::string(row.param.language) +
                                  (row.param.dark ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace velmorine::library
