/*
 * Tests ReceivedLibraryView, which lists received containers in a picker, browses the chosen one
 * through a ReceivedBrowser, and offers preview, open, reveal, trash and reconnect. The fixture
 * replaces the desktop's open, reveal, trash and folder chooser with recorders whose outcome its
 * flags decide, and steps the worker and main queues by hand. The view is built on first use, so a
 * test can set the model, language or desktop before it exists. Some tests use the real desktop
 * instead: a private D-Bus with a scripted xdg-open, the file URL handler, the XDG trash, and
 * screenshots against references.
 */
#include "Velmorine/library/received_library_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>

#include "Velmorine/library/media_preview.h"
#include "Velmorine/library/view_formats.h"
#include "platform/desktop/file_manager.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/library/media_fixtures.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/scripted_xdg_open.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {

// Receives the URLs the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Every URL handed to record, in order.
  std::vector<QUrl> urls;

 public Q_SLOTS:
  // setUrlHandler names this slot by the string "record", so its name and signature must stay as
  // they are.
  void record(const QUrl& url) { urls.push_back(url); }
};

namespace {

using namespace testing;

// Fixed ids, so the picker's short codes are known: 0A1B2C3D and 9F8E7D6C, their first eight hex
// digits in upper case.
const core::Uuid kFirst = *core::Uuid::parse("0a1b2c3d-0000-4000-8000-000000000001");
const core::Uuid kSecond = *core::Uuid::parse("9f8e7d6c-0000-4000-8000-000000000002");

class ReceivedLibraryViewTest : public workspace::testing::ViewFixture {
 protected:
  // Creates both containers and sets the desktop hooks to record their argument and answer from
  // the flags.
  ReceivedLibraryViewTest() {
    std::filesystem::create_directories(container(kFirst));
    std::filesystem::create_directories(container(kSecond));
    desktop.open = [this](const std::filesystem::path& item) {
      opened.push_back(item);
      return openSucceeds;
    };
    // Answers at once, so a reveal's outcome is there as soon as the click returns.
    desktop.reveal = [this](const std::filesystem::path& item, std::function<void(bool)> done) {
      revealed.push_back(item);
      done(revealSucceeds);
    };
    desktop.trash = [this](const std::filesystem::path& item) {
      trashed.push_back(item);
      return trashSucceeds;
    };
    // Keeps the callback without answering it; the test answers later through folderAnswers.
    desktop.chooseFolder = [this](QWidget*, const QString& message,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
      folderMessages.push_back(message);
      folderAnswers.push_back(std::move(done));
    };
  }

  // A container is a folder named Velmorine- plus the id, under the temporary folder.
  std::filesystem::path container(const core::Uuid& id) const {
    return folder / ("Velmorine-" + id.to_string());
  }
  // Replaces the whole received list, so each call names every entry to show; the number becomes
  // the entry's time, written in the picker by dateTimeText.
  void receive(std::vector<std::pair<core::Uuid, double>> entries) {
    auto snapshot = model->snapshot();
    snapshot.received.clear();
    for (const auto& [id, at] : entries)
      snapshot.received.push_back(receivedEntry(container(id), id, at));
    model->apply(std::move(snapshot));
  }
  // Built once and only when first asked for; it is 640 by 600, which sets the preview height to
  // 200.
  ReceivedLibraryView& view() {
    if (!view_) {
      view_ = std::make_unique<ReceivedLibraryView>(*environment, desktop,
                                                    ReceivedBrowser::Queues{worker, main});
      view_->resize(640, 600);
    }
    return *view_;
  }
  void settle() {
    // Runs worker before main and loops until both queues are empty.
    while (worker->runOne() || main->runOne()) {
    }
  }
  void chooseAndSettle(const core::Uuid& id) {
    view().choose(id);
    settle();
  }
  // Matches the first column's exact text and records a failure without stopping the test when no
  // row has it.
  void selectRow(const std::string& name) {
    for (int i = 0; i < view().listing()->topLevelItemCount(); ++i) {
      auto* item = view().listing()->topLevelItem(i);
      if (item->text(0).toStdString() == name) {
        view().listing()->setCurrentItem(item);
        return;
      }
    }
    ADD_FAILURE() << "no row " << name;
  }
  QPushButton* button(const char* name) {
    return view().findChild<QPushButton*>(QString::fromLatin1(name));
  }
  bool shown(const char* name) {
    const auto* widget = view().findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(&view());
  }

  velmorine::testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  LibraryDesktop desktop;
  bool openSucceeds = true;
  bool revealSucceeds = true;
  bool trashSucceeds = true;
  std::vector<std::filesystem::path> opened, revealed, trashed;
  std::vector<QString> folderMessages;
  std::vector<std::function<void(std::optional<std::filesystem::path>)>> folderAnswers;
  // Declared last, so it is destroyed first, before the desktop and queues it was built with.
  std::unique_ptr<ReceivedLibraryView> view_;
};

// With nothing received, the empty state shows, no batch area, and a count of 0.
TEST_F(ReceivedLibraryViewTest, NothingReceivedShowsTheEmptyState) {
  EXPECT_TRUE(shown("library.empty"));
  EXPECT_FALSE(shown("library.batch"));
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.count"))->text(),
            QStringLiteral("0"));
}

// A text that wraps at its preferred width (Russian does) once got the height of one line and
// was cut at the top and bottom.
TEST_F(ReceivedLibraryViewTest, TheEmptyStateShowsItsWholeTextInEveryLanguage) {
  // A new view for each language, so its texts are laid out from scratch in that language.
  for (const char* language : {"en", "ru", "ja", "ko", "zh-Hans"}) {
    switchLanguage(language);
    ReceivedLibraryView shown(*environment, desktop, ReceivedBrowser::Queues{worker, main});
    shown.resize(640, 600);
    shown.show();
    QCoreApplication::processEvents();
    const auto* text =
        shown.findChild<QWidget*>(QStringLiteral("library.empty"))->findChild<QLabel*>();
    ASSERT_TRUE(text->isVisibleTo(&shown));
    EXPECT_EQ(text->text(), environment->text("library.empty"));
    // The label must be at least as tall as its text needs at its actual width.
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << language;
  }
}

// Row 0 is the choose prompt; the entry at 5000 comes before the one at 1000; with no known
// transfer a label ends in a middle dot and the code.
TEST_F(ReceivedLibraryViewTest, PickerListsNewestFirstWithShortIdentifiers) {
  receive({{kFirst, 1000}, {kSecond, 5000}});
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.count"))->text(),
            QStringLiteral("2"));
  auto* picker = view().picker();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), environment->text("library.choose"));
  EXPECT_TRUE(picker->itemText(1).endsWith(QStringLiteral(" \u00b7 9F8E7D6C")));
  EXPECT_TRUE(picker->itemText(2).endsWith(QStringLiteral(" \u00b7 0A1B2C3D")));
  EXPECT_FALSE(shown("library.container"));
}

// UTC makes the formatted dates the same on every machine.
TEST_F(ReceivedLibraryViewTest, PickerNamesTheSenderAndTheFirstItemsOfAKnownBatch) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto snapshot = model->snapshot();
  auto office = workspace::testing::peer("office");
  office.name = "Office PC";
  snapshot.peers = {office};
  auto sent = workspace::testing::transferOf(kSecond.to_string(), "office",
                                             transfer::TransferState::committed);
  // The identifier as a peer may write it, in upper case.
  std::ranges::transform(sent.id, sent.id.begin(), [](char c) { return std::toupper(c); });
  // Two files under Trip and two loose files: the label names Trip once and notes.txt, then an
  // ellipsis for the rest.
  for (const char* path : {"Trip/a.jpg", "Trip/b.jpg", "notes.txt", "plan.pdf"}) {
    transfer::TransferDisplayItem item;
    item.entry.path = path;
    sent.items.push_back(item);
  }
  snapshot.transfers = {sent};
  model->apply(std::move(snapshot));
  receive({{kFirst, 1000}, {kSecond, 5000}});
  auto* picker = view().picker();
  ASSERT_EQ(picker->count(), 3);
  // The date of the entry's time, as the picker writes it in English.
  const QString date = dateTimeText(store::Date{5000}, "en");
  EXPECT_EQ(picker->itemText(1),
            QStringLiteral("Office PC \u00b7 Trip, notes.txt, \u2026 \u00b7 ") + date);
  // A batch whose transfer the snapshot no longer lists: when it came and its code.
  EXPECT_EQ(picker->itemText(2),
            dateTimeText(store::Date{1000}, "en") + QStringLiteral(" \u00b7 0A1B2C3D"));
}

// Beside another device of the same name, the sender carries the line of its row, and a
// change of that line relabels the batch.
TEST_F(ReceivedLibraryViewTest, PickerTellsASenderFromAnotherDeviceOfItsName) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Two peers share a name, so the label adds platform and key to tell the sender apart.
  auto snapshot = model->snapshot();
  snapshot.peers = {workspace::testing::namesake("laptop", "linux", "e32671"),
                    workspace::testing::namesake("other", "windows")};
  auto sent = workspace::testing::transferOf(kSecond.to_string(), "laptop",
                                             transfer::TransferState::committed);
  transfer::TransferDisplayItem item;
  item.entry.path = "notes.txt";
  sent.items.push_back(item);
  snapshot.transfers = {sent};
  // A copy is applied so it can be changed and applied again below.
  model->apply(snapshot);
  receive({{kSecond, 5000}});
  const QString date = dateTimeText(store::Date{5000}, "en");
  EXPECT_EQ(
      view().picker()->itemText(1),
      QStringLiteral("Nadia laptop (Linux \u00b7 key E32671) \u00b7 notes.txt \u00b7 ") + date);

  // Shown, the library follows every snapshot.
  view().show();
  snapshot = model->snapshot();
  // Renaming the other peer ends the clash, and the label drops the platform and key.
  snapshot.peers[1].name = "Office";
  model->apply(snapshot);
  EXPECT_EQ(view().picker()->itemText(1),
            QStringLiteral("Nadia laptop \u00b7 notes.txt \u00b7 ") + date);
}

// With no container chosen nothing stands above the picker, which stays within the top 120 points
// of a 700-point view.
TEST_F(ReceivedLibraryViewTest, WithoutAContainerThePickerStandsAtTheTop) {
  receive({{kFirst, 1000}});
  view().resize(640, 700);
  view().show();
  QCoreApplication::processEvents();
  EXPECT_LT(view().picker()->mapTo(&view(), QPoint()).y(), 120);
}

// Russian labels are long; at 640 points both buttons still fit on one line, Trash after Reveal.
TEST_F(ReceivedLibraryViewTest, ContainerActionsStandInARowOrAColumnAsTheWidthAllows) {
  switchLanguage("ru");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  view().resize(640, 600);
  view().show();
  QCoreApplication::processEvents();
  auto* reveal = button("library.reveal");
  auto* trash = button("library.trash");
  EXPECT_EQ(trash->y(), reveal->y());
  EXPECT_GT(trash->x(), reveal->x());
  // Narrower than the two side by side: one under the other, at the leading edge.
  auto* actions = view().findChild<QWidget*>(QStringLiteral("library.containerActions"));
  // Twenty points more than the Trash button alone needs: too narrow for both on one line.
  const int narrow = trash->sizeHint().width() + 20;
  // Lays out the actions directly at that width, at the height the layout asks for it.
  actions->layout()->setGeometry(QRect(0, 0, narrow, actions->layout()->heightForWidth(narrow)));
  EXPECT_GT(trash->y(), reveal->y());
  EXPECT_EQ(trash->x(), reveal->x());
}

TEST_F(ReceivedLibraryViewTest, DoubleClickingAFolderOpensIt) {
  std::filesystem::create_directories(container(kFirst) / "Photos");
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  // Gives the row with that exact name, or null.
  const auto rowNamed = [this](const char* name) {
    const auto found = view().listing()->findItems(QString::fromLatin1(name), Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
  };
  // A file's double-click leaves the browser at the top.
  Q_EMIT view().listing()->itemDoubleClicked(rowNamed("a.txt"), 0);
  settle();
  EXPECT_TRUE(view().browser().path().empty());
  // A folder's double-click enters it.
  Q_EMIT view().listing()->itemDoubleClicked(rowNamed("Photos"), 0);
  settle();
  EXPECT_EQ(view().browser().path(), (std::vector<std::string>{"Photos"}));
}

// Folders and files are made under the first container; shown is the whole listing from top to
// bottom.
struct ListingOrderCase {
  const char* language;
  std::vector<std::string> folders, files;
  std::vector<std::string> shown;
};

class LibraryListingOrder : public ReceivedLibraryViewTest,
                            public ::testing::WithParamInterface<ListingOrderCase> {};

// Folders first, then files, each by name as the language collates them, not as the file
// system yields them nor by their bytes.
TEST_P(LibraryListingOrder, FoldersFirstThenByCollatedName) {
  // Set before the view is built, so the listing is collated in this language.
  switchLanguage(GetParam().language);
  for (const auto& name : GetParam().folders) {
    std::filesystem::create_directories(container(kFirst) / name);
  }
  for (const auto& name : GetParam().files) writeText(container(kFirst) / name, "x");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  std::vector<std::string> shownNames;
  for (int i = 0; i < view().listing()->topLevelItemCount(); ++i) {
    shownNames.push_back(view().listing()->topLevelItem(i)->text(0).toStdString());
  }
  EXPECT_EQ(shownNames, GetParam().shown);
}

// In English, accents and case do not split the alphabet: ete.txt and its accented form sit
// together, before Zeta.txt.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryListingOrder,
    ::testing::Values(
        ListingOrderCase{
            "en",
            {"b folder", "A folder"},
            {"b.txt", "Zeta.txt", "\u00e9t\u00e9.txt", "a.txt", "ete.txt"},
            {"A folder", "b folder", "a.txt", "b.txt", "ete.txt", "\u00e9t\u00e9.txt", "Zeta.txt"}},
        ListingOrderCase{
            "ru",
            {},
            {"\u042f\u0431\u043b\u043e\u043a\u043e.txt", "\u0430\u0440\u0431\u0443\u0437.txt",
             "\u0411\u0430\u043d\u0430\u043d.txt", "apple.txt"},
            // Russian collation puts Cyrillic before Latin.
            {"\u0430\u0440\u0431\u0443\u0437.txt", "\u0411\u0430\u043d\u0430\u043d.txt",
             "\u042f\u0431\u043b\u043e\u043a\u043e.txt", "apple.txt"}}),
    [](const auto& row) { return std::string(row.param.language); });

// What the user reads says what failed.
TEST_F(ReceivedLibraryViewTest, ErrorTextsSayWhatFailed) {
  // One file in the first container, listed, before each failure is caused.
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  // Each case names a failure, the action that causes it, and the text key the library must show.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"no application opens the file",
       [&] {
         openSucceeds = false;
         selectRow("a.txt");
         view().openSelected();
       },
       "library.openFailed"},
      {"the file manager shows nothing",
       [&] {
         revealSucceeds = false;
         button("library.reveal")->click();
       },
       "library.revealFailed"},
      {"the trash refuses the folder",
       [&] {
         trashSucceeds = false;
         view().trashContainer();
       },
       "library.trashFailed"},
      {"the file changed since it was listed",
       [&] {
         selectRow("a.txt");
         writeText(container(kFirst) / "a.txt", "changed");
         view().openSelected();
       },
       "library.missing"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    // The error and flags are reset before every case, so no case sees another's failure.
    view().browser().setError(std::nullopt);
    openSucceeds = revealSucceeds = trashSucceeds = true;
    failure.act();
    EXPECT_EQ(view().browser().error(), failure.key);
    EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.error"))->text(),
              environment->text(failure.key));
  }
}

// Without a file manager on the bus the parent folder goes to xdg-open; when that finds no
// application ("no method available"), the library says the folder could not be shown.
TEST_F(ReceivedLibraryViewTest, RevealSaysSoWhenNeitherFileManagerNorXdgOpenShowsIt) {
  // A bus of its own, so no file manager answers and the reveal falls back to xdg-open.
  velmorine::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
  velmorine::testing::ScriptedXdgOpen xdgOpen(3);
  // The real reveal, through the private bus.
  desktop.reveal = [connection = bus.connect()](const std::filesystem::path& item,
                                                std::function<void(bool)> done) {
    platform::revealItem(item, connection, std::move(done));
  };
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("a.txt");
  button("library.reveal")->click();
  // The reveal answers asynchronously; up to ten seconds are allowed for the error.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().browser().error().has_value(); }, 10'000));
  EXPECT_EQ(view().browser().error(), "library.revealFailed");
  EXPECT_TRUE(shown("library.errorSection"));
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.error"))->text(),
            environment->text("library.revealFailed"));
  // xdg-open received the container's own URL, the parent of a.txt, fully encoded.
  EXPECT_EQ(xdgOpen.arguments(),
            (std::vector<std::string>{
                QUrl::fromLocalFile(QString::fromStdString(container(kFirst).string()))
                    .toString(QUrl::FullyEncoded)
                    .toStdString()}));
}

// Sizes and dates are written in the language shown, as soon as it changes, without a new
// listing.
TEST_F(ReceivedLibraryViewTest, SizesAndDatesFollowTheLanguage) {
  // 1536 bytes, so the size text has a fraction in which languages may differ.
  writeText(container(kFirst) / "big.txt", std::string(1536, 'x'));
  receive({{kFirst, 1000}});
  view().show();
  chooseAndSettle(kFirst);
  ASSERT_EQ(view().listing()->topLevelItemCount(), 1);
  EXPECT_EQ(view().listing()->topLevelItem(0)->text(1), byteCountText(1536, "en"));
  for (const char* language : {"ru", "ja", "en"}) {
    SCOPED_TRACE(language);
    // Each change rewrites sizes and the picker's dates in place; nothing is listed again.
    switchLanguage(language);
    EXPECT_EQ(view().listing()->topLevelItem(0)->text(1), byteCountText(1536, language));
    EXPECT_TRUE(view().picker()->itemText(1).startsWith(dateTimeText(store::Date{1000}, language)));
  }
  // Russian and English must write the size differently, otherwise the loop above would prove
  // nothing.
  EXPECT_NE(byteCountText(1536, "ru"), byteCountText(1536, "en"));
}

// Runs the real folder chooser, which must show the message in a label of its own rather than in
// the title.
TEST_F(ReceivedLibraryViewTest, TheReconnectDialogShowsItsMessageAsItsText) {
  view().show();
  const QString message =
      QStringLiteral("Choose the folder.\nVelmorine-") + QString::fromStdString(kFirst.to_string());
  // The outer optional records that an answer came, the inner what was chosen.
  std::optional<std::optional<std::filesystem::path>> answer;
  systemLibraryDesktop().chooseFolder(&view(), message, [&](auto folder) { answer = folder; });
  auto* dialog = view().findChild<QFileDialog*>(QStringLiteral("library.reconnectDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* text = dialog->findChild<QLabel*>(QStringLiteral("library.reconnectMessage"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), message);
  EXPECT_FALSE(dialog->windowTitle().contains(QStringLiteral("Velmorine-")));
  // Cancelling still answers, with no folder.
  dialog->reject();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

// Row 1 chooses the only container; its path label names the container and Up is disabled at its
// top.
TEST_F(ReceivedLibraryViewTest, ChoosingNothingAgainHidesTheContainerAndKeepsTheBrowser) {
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  view().picker()->setCurrentIndex(1);
  settle();
  ASSERT_TRUE(shown("library.container"));
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.path"))->text().toStdString(),
            "Velmorine-" + kFirst.to_string());
  EXPECT_FALSE(view().findChild<QToolButton*>(QStringLiteral("library.up"))->isEnabled());
  // The prompt row hides the container area but leaves the browser's listing in place.
  view().picker()->setCurrentIndex(0);
  EXPECT_FALSE(shown("library.container"));
  EXPECT_EQ(view().browser().nodes().size(), 1u);
}

// 201 files span two pages: Next works from the first, Previous from the second.
TEST_F(ReceivedLibraryViewTest, PageRowFollowsOffsetAndMore) {
  for (int i = 0; i < 201; ++i) writeText(container(kFirst) / ("f" + std::to_string(i)), "x");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  ASSERT_TRUE(shown("library.next"));
  EXPECT_FALSE(button("library.previous")->isEnabled());
  EXPECT_TRUE(button("library.next")->isEnabled());
  button("library.next")->click();
  settle();
  EXPECT_EQ(view().browser().offset(), 200);
  EXPECT_TRUE(button("library.previous")->isEnabled());
  EXPECT_FALSE(button("library.next")->isEnabled());
  button("library.previous")->click();
  settle();
  EXPECT_EQ(view().browser().offset(), 0);

  // The second container is made anew to hold a single file, which fits on one page and hides the
  // page row.
  std::filesystem::remove_all(container(kSecond));
  std::filesystem::create_directories(container(kSecond));
  writeText(container(kSecond) / "only", "x");
  receive({{kFirst, 1000}, {kSecond, 2000}});
  chooseAndSettle(kSecond);
  EXPECT_FALSE(shown("library.next"));
}

// Without a selection Preview and Open are disabled; a folder offers Browse instead of Preview.
TEST_F(ReceivedLibraryViewTest, ItemActionsFollowTheSelection) {
  std::filesystem::create_directories(container(kFirst) / "Photos");
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  EXPECT_FALSE(button("library.preview")->isEnabled());
  EXPECT_FALSE(button("library.open")->isEnabled());
  selectRow("Photos");
  EXPECT_TRUE(shown("library.browse"));
  EXPECT_FALSE(shown("library.preview"));
  button("library.browse")->click();
  settle();
  EXPECT_EQ(view().browser().path(), (std::vector<std::string>{"Photos"}));
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.path"))->text(),
            QStringLiteral("Photos"));
  // Up goes back to the container's top, where a.txt is listed.
  view().findChild<QToolButton*>(QStringLiteral("library.up"))->click();
  settle();
  selectRow("a.txt");
  EXPECT_FALSE(shown("library.browse"));
  EXPECT_TRUE(button("library.preview")->isEnabled());
  EXPECT_TRUE(button("library.open")->isEnabled());
}

struct PreviewHeightCase {
  int view;
  int preview;
};

class LibraryPreviewHeight : public ::testing::TestWithParam<PreviewHeightCase> {};

// The values fit the preview height clamped between 96 and 220 out of the view height less 400:
// 600 gives 200, 1000 gives 220, 497 gives 97, while 495, 400 and 0 all give 96.
TEST_P(LibraryPreviewHeight, LeavesFourHundredPointsForTheRest) {
  EXPECT_EQ(ReceivedLibraryView::previewHeight(GetParam().view), GetParam().preview);
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryPreviewHeight,
                         ::testing::Values(PreviewHeightCase{600, 200}, PreviewHeightCase{400, 96},
                                           PreviewHeightCase{1000, 220}, PreviewHeightCase{0, 96},
                                           PreviewHeightCase{495, 96}, PreviewHeightCase{497, 97}));

// The markup is shown as typed text, at the height previewHeight gives for the fixture's 600
// points.
TEST_F(ReceivedLibraryViewTest, TextPreviewsInTheQuickLookAtThePreviewHeight) {
  writeText(container(kFirst) / "note.txt", "hello <b>there</b>");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("note.txt");
  button("library.preview")->click();
  settle();
  ASSERT_EQ(view().quickLook()->kind(), QuickLookPreview::Kind::text);
  EXPECT_EQ(view().quickLook()->height(), 200);
  EXPECT_EQ(view().findChild<QPlainTextEdit*>()->toPlainText(),
            QStringLiteral("hello <b>there</b>"));
  // Another row ends the preview.
  view().listing()->clearSelection();
  EXPECT_EQ(view().quickLook()->kind(), QuickLookPreview::Kind::none);
}

// The check passed, then the player could not load what it found: the preview goes and the
// library says the file cannot be previewed.
TEST_F(ReceivedLibraryViewTest, MediaThePlayerRefusesSaysItCannotBePreviewed) {
  writeFile(container(kFirst) / "tone.wav", wavTone());
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("tone.wav");
  button("library.preview")->click();
  ASSERT_TRUE(worker->runOne());
  writeFile(container(kFirst) / "tone.wav", Bytes(4096, 'x'));
  settle();
  ASSERT_NE(view().mediaPreview(), nullptr);
  // The player reports asynchronously; up to 30 seconds are allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().browser().error().has_value(); }, 30'000));
  EXPECT_EQ(view().browser().error(), "library.previewUnavailable");
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.error"))->text(),
            environment->text("library.previewUnavailable"));
  EXPECT_EQ(view().mediaPreview(), nullptr);
  EXPECT_FALSE(view().browser().quickLookURL());
}

// File URLs go to the recorder while the handler is set; nothing is opened before the confirmation
// button is pressed.
TEST_F(ReceivedLibraryViewTest, OpenAfterConfirmationGoesToTheDesktopsUrlHandler) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "record");
  desktop = systemLibraryDesktop();
  writeText(container(kFirst) / "a b.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("a b.txt");
  button("library.open")->click();
  auto* alert = view().findChild<QMessageBox*>(QStringLiteral("library.openAlert"));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(recorder.urls.empty());
  alert->findChild<QPushButton*>(QStringLiteral("library.openConfirm"))->click();
  // The handler is removed before any assertion can end the test.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(recorder.urls.size(), 1u);
  // The URL comes from the local path, so the space is carried as fromLocalFile writes it.
  EXPECT_EQ(recorder.urls[0],
            QUrl::fromLocalFile(QString::fromStdString((container(kFirst) / "a b.txt").string())));
}

// A file changed after listing is not passed to the desktop; the library reports it missing and
// offers reconnect.
TEST_F(ReceivedLibraryViewTest, AFileChangedSinceListedIsNotOpened) {
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("a.txt");
  writeText(container(kFirst) / "a.txt", "changed");
  view().openSelected();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(view().browser().error(), "library.missing");
  EXPECT_TRUE(shown("library.reconnect"));
}

// With no selection Reveal shows the container; with a row selected it shows that file.
TEST_F(ReceivedLibraryViewTest, RevealShowsTheSelectionOrTheContainer) {
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  button("library.reveal")->click();
  selectRow("a.txt");
  button("library.reveal")->click();
  EXPECT_EQ(revealed,
            (std::vector<std::filesystem::path>{container(kFirst), container(kFirst) / "a.txt"}));
}

TEST_F(ReceivedLibraryViewTest, TrashMovesTheWholeContainerAndDropsTheRecord) {
  // Trash goes under a data folder inside the temporary folder, so the test does not touch the
  // user's trash.
  velmorine::testing::TemporaryFolder data(folder.path());
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  desktop.trash = systemLibraryDesktop().trash;
  std::filesystem::create_directories(container(kFirst) / "sub");
  writeText(container(kFirst) / "sub" / "a.txt", "a");
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  // A row inside is selected, yet Trash takes the whole container.
  selectRow("sub");
  button("library.trash")->click();
  auto* alert = view().findChild<QMessageBox*>(QStringLiteral("library.trashAlert"));
  ASSERT_NE(alert, nullptr);
  alert->findChild<QPushButton*>(QStringLiteral("library.trashConfirm"))->click();
  // The previous XDG_DATA_HOME is restored before any assertion can end the test.
  if (previous) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_FALSE(std::filesystem::exists(container(kFirst)));
  EXPECT_TRUE(std::filesystem::exists(data / "Trash" / "files" / container(kFirst).filename() /
                                      "sub" / "a.txt"));
  // Trashing drops the received record too, and the view no longer holds an entry.
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"removeReceivedRecord " + kFirst.to_string()}));
  EXPECT_FALSE(view().entryID());
  EXPECT_FALSE(shown("library.container"));
}

// A new folder now stands at the container's path, and it is not the one listed, so nothing is
// trashed and the record stays.
TEST_F(ReceivedLibraryViewTest, AReplacedContainerIsNotTrashed) {
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  std::filesystem::rename(container(kFirst), folder / "moved");
  std::filesystem::create_directories(container(kFirst));
  view().trashContainer();
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(view().browser().error(), "library.missing");  // the folder is not the one listed
  EXPECT_TRUE(runtime->calls.empty());
}

// The container is moved before it is chosen, so choosing it reports missing and offers reconnect.
TEST_F(ReceivedLibraryViewTest, ReconnectRelinksAndListsTheChosenFolder) {
  writeText(container(kFirst) / "a.txt", "a");
  receive({{kFirst, 1000}});
  std::filesystem::rename(container(kFirst), folder / "elsewhere");
  chooseAndSettle(kFirst);
  ASSERT_EQ(view().browser().error(), "library.missing");
  button("library.reconnect")->click();
  ASSERT_EQ(folderAnswers.size(), 1u);
  // The chooser's message ends with a line break and the container's name.
  EXPECT_TRUE(
      folderMessages[0].endsWith(QString::fromStdString("\nVelmorine-" + kFirst.to_string())));
  folderAnswers[0](folder / "elsewhere");
  // The chosen folder goes to the runtime for relinking.
  ASSERT_EQ(runtime->relinkFolders, (std::vector<std::filesystem::path>{folder / "elsewhere"}));
  // The test completes the relink with an entry at the new path, after which the browser lists it
  // without error.
  runtime->relinkCompletions[0](receivedEntry(folder / "elsewhere", kFirst, 1000));
  settle();
  EXPECT_FALSE(view().browser().error());
  ASSERT_EQ(view().browser().nodes().size(), 1u);
}

// Hiding the view ends the quick look.
TEST_F(ReceivedLibraryViewTest, HidingTheLibraryEndsThePreview) {
  writeText(container(kFirst) / "note.txt", "hi");
  receive({{kFirst, 1000}});
  view().show();
  chooseAndSettle(kFirst);
  selectRow("note.txt");
  view().browser().previewSelection();
  settle();
  ASSERT_TRUE(view().browser().quickLookURL());
  view().hide();
  EXPECT_FALSE(view().browser().quickLookURL());
}

TEST_F(ReceivedLibraryViewTest, KeyboardAlonePreviewsAndOpensAFile) {
  writeFile(container(kFirst) / "photo.png", encoded(twoColourImage({40, 20}), "png"));
  receive({{kFirst, 1000}});
  view().show();
  QApplication::setActiveWindow(&view());
  chooseAndSettle(kFirst);
  view().listing()->setFocus();
  // Focus makes the first row current; the space bar selects it.
  QTest::keyClick(view().listing(), Qt::Key_Space);
  ASSERT_EQ(view().browser().selected(), "photo.png");
  // Presses Tab at most 40 times and reports whether the target ever held the focus.
  auto tabTo = [this](QWidget* target) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
  };
  ASSERT_TRUE(tabTo(button("library.preview")));
  QTest::keyClick(button("library.preview"), Qt::Key_Space);
  settle();
  ASSERT_TRUE(view().browser().preview());
  EXPECT_EQ(view().findChild<QLabel*>(QStringLiteral("library.image"))->accessibleName(),
            QStringLiteral("photo.png"));
  ASSERT_TRUE(tabTo(button("library.open")));
  QTest::keyClick(button("library.open"), Qt::Key_Space);
  auto* alert = view().findChild<QMessageBox*>(QStringLiteral("library.openAlert"));
  ASSERT_NE(alert, nullptr);
  // Return confirms the alert, and the file goes to the desktop's open.
  QTest::keyClick(alert, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::filesystem::path>{container(kFirst) / "photo.png"}));
}

// Preview and Open are disabled while a preview is made: the focus they had stays in the
// library, on the list's row, rather than passing to the next control of the window.
TEST_F(ReceivedLibraryViewTest, PreviewByKeyboardKeepsTheFocusOnTheRow) {
  writeFile(container(kFirst) / "photo.png", encoded(twoColourImage({40, 20}), "png"));
  writeText(container(kFirst) / "note.txt", "hi");
  receive({{kFirst, 1000}});
  view().show();
  QApplication::setActiveWindow(&view());
  chooseAndSettle(kFirst);
  // A text and an image, since the two kinds of preview are made on different paths.
  for (const char* name : {"note.txt", "photo.png"}) {
    SCOPED_TRACE(name);
    selectRow(name);
    button("library.preview")->setFocus();
    QTest::keyClick(button("library.preview"), Qt::Key_Space);
    // Right after the key press, before any work has run, the focus is already on the list.
    EXPECT_EQ(QApplication::focusWidget(), view().listing());
    settle();
    EXPECT_TRUE(view().browser().preview() || view().browser().quickLookURL());
    EXPECT_EQ(QApplication::focusWidget(), view().listing());
    ASSERT_NE(view().listing()->currentItem(), nullptr);
    EXPECT_EQ(view().listing()->currentItem()->text(0).toStdString(), name);
  }
}

// Focus inside the text preview returns to the list when the preview closes.
TEST_F(ReceivedLibraryViewTest, ClosingAFocusedPreviewReturnsTheFocusToTheList) {
  // The preview's text area takes the focus, and clearing the preview must move it to the list,
  // not elsewhere in the window.
  writeText(container(kFirst) / "note.txt", "hi");
  receive({{kFirst, 1000}});
  view().show();
  QApplication::setActiveWindow(&view());
  chooseAndSettle(kFirst);
  selectRow("note.txt");
  view().browser().previewSelection();
  settle();
  auto* text = view().findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  text->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), text);
  view().browser().clearPreview();
  EXPECT_EQ(QApplication::focusWidget(), view().listing());
}

TEST_F(ReceivedLibraryViewTest, LooksRight) {
  // The picker shows the commit time in local time: the same picture in every time zone.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A 300 by 150 image previewed in the 640 by 600 view, compared with the stored picture.
  writeFile(container(kFirst) / "photo.png", encoded(twoColourImage({300, 150}), "png"));
  receive({{kFirst, 1000}});
  chooseAndSettle(kFirst);
  selectRow("photo.png");
  view().browser().previewSelection();
  settle();
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(view()),
                                             "library-view");
}

}  // namespace
}  // namespace velmorine::library

#include "received_library_view_test.moc"
