// The transfer cards and the received-files library of the program's front end, offscreen, with
// its runtime on host A of a LAN of network namespaces and runtime-node on host B. B sends a
// folder of JPEGs, texts, PDFs and WAVs: accepted into the default folder, the card commits and
// shows its thumbnails, reveal reaches a scripted file manager on a private session bus, the
// library lists and previews each kind, and the trash takes the container and its record. A
// second offer accepted with Save As lands in the chosen folder. Needs root and iproute2; skips
// without them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <mutex>

#include "Velmorine/library/library_panes.h"
#include "Velmorine/library/media_preview.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/library/transfer_card.h"
#include "Velmorine/library/transfer_item_row.h"
#include "Velmorine/library/transfer_overview.h"
#include "Velmorine/shell/desktop_front_end.h"
#include "Velmorine/workspace/application_runtime.h"
#include "Velmorine/workspace/content_attachments.h"
#include "Velmorine/workspace/workspace_view.h"
#include "platform/desktop/file_manager.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/harness/runtime_node_process.h"
#include "tests/harness/scoped_namespace.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::shell {

// The file manager's side of org.freedesktop.FileManager1: records what it was asked to show.
class ScriptedFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // Takes the lock so the test thread reads a consistent copy of every URI recorded so far.
  QStringList shownItems() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 public Q_SLOTS:
  // Appends every URI of each call, so repeated reveals accumulate rather than replace; the second
  // argument is ignored.
  void ShowItems(const QStringList& uris, const QString&) {
    std::lock_guard lock(mutex_);
    shown_ += uris;
  }

 private:
  // Guards shown_ between ShowItems and shownItems; mutable so the const reader can lock it.
  mutable std::mutex mutex_;
  QStringList shown_;
};

namespace {

namespace fs = std::filesystem;
using velmorine::runtime::testing::Lan;
using velmorine::testing::Json;
using velmorine::testing::RuntimeNodeProcess;
using velmorine::testing::ScopedNamespace;

// Each wait in this file, including the polls of host B's output, is bounded by this value.
const int kWait = velmorine::testing::waitMilliseconds(2);  // while events run

// ASSERT_ inside a void helper returns only from the helper: the failure is recorded, but the
// caller goes on.
void writeBytes(const fs::path& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path.string()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each n gives a solid image of its own hue, (n * 60) % 360: n = 1 to 5 gives hues 60, 120, 180,
// 240 and 300, so the five JPEGs differ in content.
QByteArray jpeg(int n) {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((n * 60) % 360, 200, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

// The painter is destroyed before the writer, because locals are destroyed in reverse order, so
// painting ends before the PDF is finished.
void writePdf(const fs::path& path, int n) {
  QPdfWriter writer(QString::fromStdString(path.string()));
  QPainter painter(&writer);
  painter.drawText(QPointF(100, 100), QStringLiteral("Page of document %1").arg(n));
}

// Half a second of a tone, 16-bit mono PCM.
QByteArray wav(int n) {
  // 8000 samples a second for half a second gives 4000 samples of 2 bytes, so 8000 bytes of sound
  // data.
  constexpr std::uint32_t rate = 8000, samples = rate / 2;
  QByteArray data;
  // Appends the low `bytes` bytes of value, least significant first, as WAV's little-endian fields
  // need.
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data.append(static_cast<char>(value >> (8 * i)));
  };
  data.append("RIFF");
  // The RIFF size counts everything after this field: 36 header bytes plus the data, 36 + 8000 =
  // 8036.
  put(36 + samples * 2, 4);
  data.append("WAVEfmt ");
  // The standard PCM format chunk: chunk size 16, format 1 (PCM), one channel, the sample rate,
  // the byte rate (rate * 2 for 16-bit mono), block alignment 2, and 16 bits a sample.
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  data.append("data");
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // The tone's frequency is 300 + 40n Hz, so n = 16 gives 940 Hz and each WAV sounds different;
    // the amplitude of 6000 stays well inside the 16-bit range.
    put(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(6000 * std::sin(i * 2 * M_PI * (300 + 40 * n) / rate))),
        2);
  }
  return data;
}

class LibraryHostsNetns : public ::testing::Test {
 protected:
  // Each skip leaves the test passed-as-skipped on machines without root, iproute2 or dbus-daemon,
  // rather than failing it.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (CAP_NET_ADMIN) for network namespaces";
    // The process id in the name keeps the namespaces and bridge of concurrent test processes
    // apart.
    lan = std::make_unique<Lan>("vlb" + std::to_string(::getpid()));
    if (!lan->create() || !lan->plug("a", 1) || !lan->plug("b", 2)) {
      GTEST_SKIP() << "cannot make network namespaces and a bridge with iproute2";
    }
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon cannot run here";
    // The window's reveal reaches the file manager on this test's own session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    fileManagerBus = bus.connect();
    // ExportAllSlots makes ShowItems callable over D-Bus at the file manager's path; the service
    // name is claimed after it.
    ASSERT_TRUE(fileManagerBus.registerObject(platform::kFileManagerPath, &fileManager,
                                              QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fileManagerBus.registerService(platform::kFileManagerService));
    workspace::testing::useViewTestLook();
  }

  // The folder B sends: a HEIC photograph and five files of each other kind.
  fs::path makeAlbum() {
    const fs::path album = bHome / "outgoing" / "Album";
    fs::create_directories(album);
    {
      QImage photo(320, 200, QImage::Format_RGB32);
      photo.fill(QColor(40, 120, 200));
      const auto bytes = library::testing::heic(photo);
      // EXPECT rather than ASSERT, so the other twenty files are still written when HEIC encoding
      // is unavailable.
      EXPECT_FALSE(bytes.empty()) << "libheif has no HEVC encoder here";
      writeBytes(album / "00.heic", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
    }
    // Indexes 1 to 5 are JPEGs, 6 to 10 texts, 11 to 15 PDFs and 16 to 20 WAVs; with 00.heic the
    // album holds 21 files.
    for (int i = 1; i <= 20; ++i) {
      char name[16];
      const char* kind = i <= 5 ? "jpg" : i <= 10 ? "txt" : i <= 15 ? "pdf" : "wav";
      // The two-digit index keeps names in order when sorted as text: i = 7 gives "07.txt".
      std::snprintf(name, sizeof name, "%02d.%s", i, kind);
      const fs::path file = album / name;
      if (i <= 5) writeBytes(file, jpeg(i));
      if (i > 5 && i <= 10) writeBytes(file, QByteArray("Notes, part ") + QByteArray::number(i));
      if (i > 10 && i <= 15) writePdf(file, i);
      if (i > 15) writeBytes(file, wav(i));
    }
    return album;
  }

  // Host B: runtime-node in its namespace with networking on.
  bool runB() {
    // The node runs in B's namespace with bHome as its home, which is why makeAlbum writes under
    // bHome.
    const auto id = velmorine::testing::startSearchingNode(b, lan->ns("b"), bHome.path().string());
    if (id) bID = *id;
    return id.has_value();
  }

  // Waits for a line of B while A's events run.
  bool waitForB(const std::function<bool(const Json&)>& condition, size_t from) {
    // Each poll asks B with a zero timeout, so control returns to qWaitFor and A's Qt events keep
    // running between polls.
    return QTest::qWaitFor(
        [&] { return b->waitIndex(condition, from, std::chrono::seconds(0)).has_value(); }, kWait);
  }

  // B offers the album to A; the transfer as A sees it once it waits for a decision.
  std::string offerFromB(const fs::path& album) {
    // Only B's lines after this mark count, so the completion of an earlier offer cannot satisfy
    // the wait.
    const size_t mark = b->mark();
    b->send({{"op", "offer"}, {"peer", aID}, {"paths", Json::array({album.string()})}});
    std::string id;
    const bool offered = QTest::qWaitFor(
        [&] {
          for (const auto& transfer : model->snapshot().transfers) {
            // Transfers already returned are in `seen`, so a second offer of the same album yields
            // the new incoming transfer, not an old one.
            if (!transfer.outgoing && transfer.state == transfer::TransferState::pending &&
                !seen.contains(transfer.id)) {
              id = transfer.id;
              return true;
            }
          }
          return false;
        },
        kWait);
    EXPECT_TRUE(offered) << "A never saw the offer";
    // Both sides must agree: A shows the pending transfer, and B reports that its offer completed
    // with a string result.
    EXPECT_TRUE(waitForB(
        [](const Json& line) {
          return line.value("event", "") == "completion" && line.value("op", "") == "offer" &&
                 line["result"].is_string();
        },
        mark));
    seen.insert(id);
    return id;
  }

  // Linear search of the current snapshot; nullptr when no transfer has this id.
  const transfer::RuntimeTransfer* transferOf(const std::string& id) const {
    for (const auto& transfer : model->snapshot().transfers) {
      if (transfer.id == id) return &transfer;
    }
    return nullptr;
  }
  // Committed alone is not enough: locationOf needs the location too.
  bool committed(const std::string& id) const {
    const auto* transfer = transferOf(id);
    return transfer != nullptr && transfer->state == transfer::TransferState::committed &&
           transfer->location.has_value();
  }
  std::optional<store::ReceiveIndexEntry> receivedEntry(const std::string& id) const {
    for (const auto& entry : model->snapshot().received) {
      if (entry.transferID.to_string() == id) return entry;
    }
    return std::nullopt;
  }
  // Dereferences the transfer unchecked, so call it only after committed(id) has held; an
  // unparsable URL gives an empty path.
  fs::path locationOf(const std::string& id) const {
    const auto url = transfer::ContentUrl::parse(*transferOf(id)->location);
    return url ? url->path() : fs::path();
  }

  // Skips historical rows, so only B's current peer record matches its device id.
  const runtime::RuntimePeer* peerB() const {
    for (const auto& peer : model->snapshot().peers) {
      if (peer.contact.device().text() == bID && !peer.historical) return &peer;
    }
    return nullptr;
  }

  // Searches the main window's descendants; with no name it returns the first widget of that type.
  template <typename Widget>
  Widget* find(const char* name = nullptr) const {
    auto* window = frontEnd->mainWindow();
    return name ? window->findChild<Widget*>(QString::fromLatin1(name))
                : window->findChild<Widget*>();
  }
  // Returns nullptr while the overview, the row or the card does not yet exist, which the callers
  // poll for.
  library::TransferCard* card(const std::string& id) const {
    auto* overview = find<library::TransferOverview>();
    auto* row = overview ? overview->row(id) : nullptr;
    return row ? row->card() : nullptr;
  }
  static QPushButton* button(QWidget* in, const char* name) {
    return in->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  // Selects the listed row `name` in the library and previews it.
  bool preview(library::ReceivedLibraryView& view, const QString& name) {
    auto* listing = view.listing();
    for (int i = 0; i < listing->topLevelItemCount(); ++i) {
      if (listing->topLevelItem(i)->text(0) == name) {
        listing->setCurrentItem(listing->topLevelItem(i));
        auto* previewButton = button(&view, "library.preview");
        if (!QTest::qWaitFor([&] { return previewButton->isEnabled(); }, kWait)) return false;
        previewButton->click();
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<Lan> lan;
  velmorine::testing::PrivateBus bus;
  // Holds no usable connection until SetUp assigns the private bus's connection.
  QDBusConnection fileManagerBus{QString()};
  ScriptedFileManager fileManager;
  velmorine::testing::TemporaryFolder bHome;
  std::unique_ptr<RuntimeNodeProcess> b;
  std::string bID;
  std::string aID;
  // Ids of incoming transfers already returned by offerFromB.
  std::set<std::string> seen;
  velmorine::testing::TemporaryFolder home;
  std::unique_ptr<workspace::WorkspaceModel> model;
  // Declared after the model, so it is destroyed before it, and the test also resets it first,
  // because the front end is built on *model.
  std::unique_ptr<DesktopFrontEnd> frontEnd;
};

TEST_F(LibraryHostsNetns, AFolderFromBThroughCardsAndLibrary_NeedsRootAndNamespaces) {
  const fs::path album = makeAlbum();
  ASSERT_TRUE(runB()) << "host B never searched";

  // B was started before this, in its own namespace; from here on everything A creates lives in
  // A's namespace.
  ScopedNamespace inA(lan->ns("a"));
  ASSERT_TRUE(inA.entered());
  // The data and config variables are set before the model is built, so the received folder and
  // trash land under `home`.
  const fs::path data = home / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  model = std::make_unique<workspace::WorkspaceModel>(workspace::makeApplicationRuntime(),
                                                      workspace::contentAttachmentFactory());
  FrontEndParts parts;
  parts.framesFile = home / "config" / "Velmorine" / "windows.ini";
  parts.view.panes = library::withLibraryPanes(std::move(parts.view.panes));
  frontEnd = std::make_unique<DesktopFrontEnd>(*model, workspace::testing::tableLookup(),
                                               std::move(parts));
  frontEnd->start();
  frontEnd->mainWindow()->resize(1100, 800);
  auto* toggle = frontEnd->workspace()->findChild<QPushButton*>(QStringLiteral("network.toggle"));
  ASSERT_NE(toggle, nullptr);
  // Turns A's networking on; without it A never sees B.
  toggle->click();
  // Waits until A knows its own id and holds a live, online record for B.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model->snapshot().localID && peerB() != nullptr && peerB()->online; }, kWait))
      << "B never came online at A";
  aID = *model->snapshot().localID;
  // B dials A once it hears A.
  ASSERT_TRUE(waitForB(
      [&](const Json& line) {
        const Json* row = line.value("event", "") == "snapshot"
                              ? velmorine::testing::peerRow(line, aID)
                              : nullptr;
        return row != nullptr && (*row)["online"] == true;
      },
      0));
  b->send({{"op", "connectPeer"}, {"peer", aID}});
  // A's record of B carries a safety code only once the connection is made, so the offer can
  // follow.
  ASSERT_TRUE(QTest::qWaitFor([&] { return peerB() != nullptr && peerB()->safetyCode; }, kWait));

  // The offer, accepted into the default folder from the transfers overview.
  model->setSection(workspace::WorkspaceSection::transfers);
  const std::string first = offerFromB(album);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return card(first) != nullptr; }, kWait));
  button(card(first), "transfer.accept")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return committed(first) && receivedEntry(first); }, kWait))
      << "the transfer never committed into the index";
  const fs::path container = locationOf(first);
  // The default container is <data>/Velmorine/Received/Velmorine-<transfer id>.
  EXPECT_EQ(container.parent_path(), data / "Velmorine" / "Received");
  EXPECT_EQ(container.filename(), "Velmorine-" + first);
  EXPECT_TRUE(fs::is_regular_file(container / "Album" / "20.wav"));

  // The card lists the folder's first page, with a thumbnail for each JPEG on it.
  std::vector<library::TransferItemRow*> images;
  // Rebuilds the list of JPEG rows on each poll, because rows can be replaced as the card
  // refreshes.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        images.clear();
        for (auto* row : card(first)->rows()) {
          if (row->item().entry.path.ends_with(".jpg")) images.push_back(row);
        }
        return !images.empty() && std::ranges::all_of(images, [](auto* row) {
          return row->thumbnail().has_value() && !row->thumbnail()->isNull();
        });
      },
      kWait))
      << "the card's thumbnails never came";
  // The HEIC photograph shows its thumbnail too, on whichever page it stands.
  // The card lists a folder as a file manager does, so the page is found by turning them.
  const auto showsHeic = [&] {
    return std::ranges::any_of(
        card(first)->rows(), [](auto* row) { return row->item().entry.path.ends_with("00.heic"); });
  };
  int heicPage = 0;
  // Counts the pages turned, so the same number of presses of previous brings the card back to its
  // first page.
  for (; !showsHeic(); ++heicPage) {
    auto* next = button(card(first), "transfer.next");
    ASSERT_TRUE(next->isEnabled()) << "no page of the card lists the HEIC photograph";
    next->click();
  }
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return std::ranges::any_of(card(first)->rows(), [](auto* row) {
          // The HEIC thumbnail must keep the photograph's 320 by 200 size, so a decoded image, not
          // a placeholder, is checked.
          return row->item().entry.path.ends_with("00.heic") && row->thumbnail().has_value() &&
                 row->thumbnail()->size() == QSize(320, 200);
        });
      },
      kWait))
      << "the HEIC photograph's thumbnail never came";
  for (auto page = 0; page < heicPage; ++page) button(card(first), "transfer.previous")->click();
  // Back on the first page, the card shows exactly kItemsPerPage rows.
  EXPECT_EQ(card(first)->rows().size(), std::size_t{library::TransferCard::kItemsPerPage});

  // Reveal asks the file manager on the session bus.
  button(card(first), "transfer.showFinder")->click();
  // Used only in the failure message; the check compares local paths, so differences in URL
  // encoding do not matter.
  const QString containerUrl =
      QUrl::fromLocalFile(QString::fromStdString(container.string())).toString(QUrl::FullyEncoded);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto shown = fileManager.shownItems();
        return std::ranges::any_of(shown, [&](const QString& url) {
          return QUrl(url).toLocalFile().toStdString() == container.string();
        });
      },
      kWait))
      << "the file manager was never asked to show " << containerUrl.toStdString();

  // The library lists the container and previews each kind.
  model->setSection(workspace::WorkspaceSection::received);
  auto* view = find<library::ReceivedLibraryView>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, kWait));
  // Opens the first transfer's container in the library by its index record.
  view->choose(receivedEntry(first)->transferID);
  const auto listed = [&](const QString& name) {
    auto* listing = view->listing();
    for (int i = 0; i < listing->topLevelItemCount(); ++i) {
      if (listing->topLevelItem(i)->text(0) == name) return true;
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed(QStringLiteral("Album")); }, kWait));
  // Selects the Album row on each poll until browse enables, as the listing may be rebuilt after
  // the first selection.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* listing = view->listing();
        for (int i = 0; i < listing->topLevelItemCount(); ++i) {
          if (listing->topLevelItem(i)->text(0) == QStringLiteral("Album")) {
            listing->setCurrentItem(listing->topLevelItem(i));
          }
        }
        return button(view, "library.browse")->isEnabled();
      },
      kWait));
  button(view, "library.browse")->click();
  // 21 rows: the HEIC photograph and the twenty numbered files.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->listing()->topLevelItemCount() == 21 && listed("20.wav"); }, kWait))
      << "the album was never listed";

  ASSERT_TRUE(preview(*view, QStringLiteral("03.jpg")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->browser().preview().has_value(); }, kWait))
      << "no image preview";
  ASSERT_TRUE(preview(*view, QStringLiteral("00.heic")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // The same 320 by 200 check as the card's thumbnail, here for the full preview.
        return view->browser().preview().has_value() &&
               view->browser().preview()->size() == QSize(320, 200);
      },
      kWait))
      << "no HEIC preview";
  ASSERT_TRUE(preview(*view, QStringLiteral("07.txt")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view->quickLook()->kind() == library::QuickLookPreview::Kind::text; }, kWait))
      << "no text preview";
  ASSERT_TRUE(preview(*view, QStringLiteral("12.pdf")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view->quickLook()->kind() == library::QuickLookPreview::Kind::pdf; }, kWait))
      << "no PDF preview";
  ASSERT_TRUE(preview(*view, QStringLiteral("18.wav")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return view->mediaPreview() != nullptr && view->mediaPreview()->url() &&
               view->mediaPreview()->url()->toLocalFile().endsWith(QStringLiteral("18.wav"));
      },
      kWait))
      << "no media preview";

  // The trash takes the whole container, and the record goes with it.
  button(view, "library.trash")->click();
  // Trashing first asks for confirmation through this alert; the record must vanish only after the
  // confirm button.
  auto* alert = view->findChild<QMessageBox*>(QStringLiteral("library.trashAlert"));
  ASSERT_NE(alert, nullptr);
  alert->findChild<QPushButton*>(QStringLiteral("library.trashConfirm"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !receivedEntry(first).has_value(); }, kWait))
      << "the record stayed in the index";
  EXPECT_FALSE(fs::exists(container));
  // The container moves whole under <data>/Trash/files with its own name, as in the freedesktop
  // trash layout.
  EXPECT_TRUE(
      fs::is_regular_file(data / "Trash" / "files" / container.filename() / "Album" / "01.jpg"));

  // A second offer, accepted with Save As into a folder of the user's choice.
  const fs::path chosen = home / "Chosen";
  fs::create_directories(chosen);
  model->setSection(workspace::WorkspaceSection::transfers);
  const std::string second = offerFromB(album);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return card(second) != nullptr; }, kWait));
  button(card(second), "transfer.saveAs")->click();
  // Save As opens a folder dialog as a child of the main window, found here by its object name.
  auto* dialog = find<QFileDialog>("transfer.chooseFolderDialog");
  ASSERT_NE(dialog, nullptr);
  // Points the dialog at `home` and selects its Chosen folder by name.
  dialog->setDirectory(QString::fromStdString(home.path().string()));
  dialog->selectFile(QStringLiteral("Chosen"));
  // Calls accept directly instead of clicking, so no native dialog or nested loop is needed.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return committed(second); }, kWait))
      << "the second transfer never committed";
  const fs::path saved = locationOf(second);
  // rfind(prefix, 0) == 0 is a prefix test: the canonical saved path must start with the canonical
  // chosen path, with symlinks resolved on both sides.
  EXPECT_EQ(fs::canonical(saved).string().rfind(fs::canonical(chosen).string(), 0), 0u)
      << saved << " is not in " << chosen;
  EXPECT_TRUE(fs::is_regular_file(saved / "Album" / "05.jpg"));

  // Shutdown reports completion through its callback; the wait keeps the event loop running until
  // it fires.
  bool closed = false;
  model->runtime().shutdown([&closed] { closed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kWait));
  // Destroys the front end before the model it refers to, then checks that B ends without errors.
  frontEnd.reset();
  model.reset();
  EXPECT_TRUE(b->stopsCleanly());
}

}  // namespace
}  // namespace velmorine::shell

#include "library_hosts_netns_test.moc"
