// Opening, showing and trashing a file through the desktop, with a scripted file manager on a
// private session bus, a URL handler in place of the default applications and a scripted
// xdg-open for the folder shown when no file manager answers.

#include "platform/desktop/file_manager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "tests/support/private_bus.h"
#include "tests/support/scripted_xdg_open.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::platform {

// What a file manager answers on org.freedesktop.FileManager1.
class ScriptedFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // The URIs and startup id of the last ShowItems call; both stay empty until the method is called
  // over the bus.
  QStringList shown;
  QString startup;

 public Q_SLOTS:
  // Exported through ExportAllSlots, so the slot's name and argument types make up the D-Bus
  // method that callers reach.
  void ShowItems(const QStringList& uris, const QString& startupId) {
    shown = uris;
    startup = startupId;
  }
};

// Registered as the handler for the file scheme, it records each URL that QDesktopServices would
// otherwise give to a default application.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public Q_SLOTS:
  void record(const QUrl& url) { urls.push_back(url); }
};

namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  FileManagerTest() {
    // Set before any test runs, so opening a file or folder through QDesktopServices lands in the
    // recorder and launches nothing. The destructor removes the handler so other tests get the
    // default again.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "record");
    // The space in the name must survive the round trip into a file URL and back.
    std::ofstream(folder / "a file.txt") << "x";
  }
  ~FileManagerTest() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  // Calls revealItem and processes events for up to 10 s until its completion callback runs. It
  // returns nullopt when no answer came, so comparing the result with true or false also fails on
  // a timeout.
  std::optional<bool> reveal(QDBusConnection bus) {
    std::optional<bool> result;
    revealItem(folder / "a file.txt", bus, [&](bool done) { result = done; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 10000);
    return result;
  }

  velmorine::testing::TemporaryFolder folder;
  UrlRecorder recorder;
};

TEST_F(FileManagerTest, OpenHandsOverAFileUrl) {
  ASSERT_TRUE(openFile(folder / "a file.txt"));
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0].scheme(), QStringLiteral("file"));
  EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), (folder / "a file.txt").string());
}

TEST_F(FileManagerTest, RevealAsksTheFileManagerToShowTheItem) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
  auto service = bus.connect();
  ScriptedFileManager manager;
  // The file manager is served on its own connection, so the call from reveal's connection passes
  // through the bus daemon.
  ASSERT_TRUE(service.registerObject(kFileManagerPath, &manager, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(kFileManagerService));

  EXPECT_EQ(reveal(bus.connect()), true);
  ASSERT_EQ(manager.shown.size(), 1);
  EXPECT_EQ(QUrl(manager.shown[0]).toLocalFile().toStdString(), (folder / "a file.txt").string());
  // The file manager answered, so nothing fell back to QDesktopServices.
  EXPECT_TRUE(recorder.urls.empty());
}

TEST_F(FileManagerTest, WithoutAFileManagerRevealOpensTheParentFolder) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
  // No file manager is registered on this bus, so reveal falls back to xdg-open, which is scripted
  // to exit with status 0.
  testing::ScriptedXdgOpen xdgOpen(0);
  EXPECT_EQ(reveal(bus.connect()), true);
  ASSERT_EQ(xdgOpen.arguments().size(), 1u);
  // xdg-open is given the parent folder's URL, not the file's.
  EXPECT_EQ(QUrl(QString::fromStdString(xdgOpen.arguments()[0])).toLocalFile().toStdString(),
            folder.path().string());

  // A connection name that was never opened gives an unconnected bus, and the fallback is still
  // taken, as the second recorded call shows.
  EXPECT_EQ(reveal(QDBusConnection(QStringLiteral("velmorine-no-such-bus"))), true);
  EXPECT_EQ(xdgOpen.arguments().size(), 2u);
  EXPECT_TRUE(recorder.urls.empty());
}

struct FallbackCase {
  const char* name;
  std::optional<int> xdgOpenStatus;  // none: no xdg-open on PATH
};

class RevealFallback : public FileManagerTest,
                       public ::testing::WithParamInterface<FallbackCase> {};

// The parent folder counts as shown only when xdg-open exits cleanly: "no method available" and
// a missing xdg-open are failures the caller can tell the user about.
TEST_P(RevealFallback, FailsWhenXdgOpenDoesNotTakeTheFolder) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
  // Each row scripts xdg-open's exit status, or leaves xdg-open off PATH.
  testing::ScriptedXdgOpen xdgOpen(GetParam().xdgOpenStatus);
  EXPECT_EQ(reveal(bus.connect()), false);
  EXPECT_EQ(reveal(QDBusConnection(QStringLiteral("velmorine-no-such-bus"))), false);
}

INSTANTIATE_TEST_SUITE_P(Table, RevealFallback,
                         ::testing::Values(FallbackCase{"noMethodAvailable", 3},
                                           FallbackCase{"missing", std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(FileManagerTest, TrashMovesIntoTheUsersTrash) {
  // Created inside the test folder, so it goes away with it.
  velmorine::testing::TemporaryFolder data(folder.path());
  // The old value is copied into a string because the pointer from getenv may not stay valid after
  // setenv.
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  std::filesystem::create_directories(folder / "container" / "inner");
  const bool moved = moveToTrash(folder / "container");
  // A path that does not exist cannot be trashed and gives false.
  const bool missing = moveToTrash(folder / "never");
  // The environment is put back before any check runs, so a failing check still leaves
  // XDG_DATA_HOME as it was.
  if (previous) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_TRUE(moved);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(folder / "container"));
  // Freedesktop trash layout: the item moves whole under files/, and a .trashinfo file named after
  // it goes under info/.
  EXPECT_TRUE(std::filesystem::exists(data / "Trash" / "files" / "container" / "inner"));
  EXPECT_TRUE(std::filesystem::exists(data / "Trash" / "info" / "container.trashinfo"));
}

}  // namespace
}  // namespace velmorine::platform

#include "file_manager_test.moc"
