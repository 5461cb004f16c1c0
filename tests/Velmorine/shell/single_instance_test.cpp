/*
 * Tests the single-instance claim on a private session bus and what the program does when started
 * a second time. In-process claims use FirstProgram, which answers activation on a thread of its
 * own, or a bare connection that exports nothing, to act as an answering or a silent first
 * program. Other tests start the real program as a child process under programEnvironment, and
 * hold the data folder's lock file with flock to act as a first program the bus cannot reach. The
 * SecondStart tests call the pieces of that path directly: the preferences read from the held
 * folder, the message in the chosen language and appearance, and the lock probe.
 */
#include "Velmorine/shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "Velmorine/shell/second_start.h"
#include "Velmorine/store/local_store.h"
#include "platform/desktop/application_activation.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::shell {
namespace {

// The bus name every claim here competes for.
const QString kName = QStringLiteral("org.velmorine.Velmorine");

TEST(ApplicationObjectPath, IsTheBusNameAsAPath) {
  // Dots become slashes after a leading slash, and the hyphen, which a D-Bus object path does not
  // allow, becomes an underscore.
  EXPECT_EQ(applicationObjectPath(QStringLiteral("org.velmorine.Velmorine")),
            QStringLiteral("/org/velmorine/Velmorine"));
  EXPECT_EQ(applicationObjectPath(QStringLiteral("org.example.my-app")),
            QStringLiteral("/org/example/my_app"));
}

TEST(SingleInstance, WithoutASessionBusTheProgramRunsOn) {
  // A connection by a name never opened is not connected, so the claim reports noBus instead of
  // failing.
  const QDBusConnection none(QStringLiteral("no such connection"));
  EXPECT_EQ(claimSingleInstance(none, kName), InstanceClaim::noBus);
}

// The first program, answering on a thread of its own so that a second one in this process may
// block on its call.
class FirstProgram {
 public:
  // The activation object is made on this thread and then moved, so bus calls to it are answered
  // on thread_ while the test's thread may be blocked inside claimSingleInstance.
  explicit FirstProgram(const velmorine::testing::PrivateBus& bus)
      : connection_(bus.connect(QStringLiteral("first"))) {
    thread_.start();
    activation_ = new velmorine::platform::ApplicationActivation(connection_, kName.toStdString(),
                                                                 [this] { ++activations; });
    activation_->moveToThread(&thread_);
  }
  ~FirstProgram() {
    // Deletion is queued to the object's own thread before that thread is stopped and joined; the
    // connection is dropped last, once nothing uses it.
    QMetaObject::invokeMethod(activation_, &QObject::deleteLater);
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
  }

  InstanceClaim claim() { return claimSingleInstance(connection_, kName); }

  // Atomic because the callback increments it on thread_ while the test reads it on the main
  // thread.
  std::atomic<int> activations{0};

 private:
  QDBusConnection connection_;
  QThread thread_;
  velmorine::platform::ApplicationActivation* activation_;
};

// The real program's environment: a home of its own, offscreen, on the test's session bus and
// a system bus that is not there.
QProcessEnvironment programEnvironment(const velmorine::testing::TemporaryFolder& home,
                                       const velmorine::testing::PrivateBus& bus) {
  // Starts empty, so nothing from the test's own environment reaches the program; every folder it
  // may write lies under the temporary home.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
  environment.insert(QStringLiteral("XDG_DATA_HOME"),
                     QString::fromStdString((home / "data").string()));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     QString::fromStdString((home / "config").string()));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                     QString::fromStdString(home.path().string()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QString::fromStdString(bus.address()));
  // Points at a socket that does not exist, so any system-bus use fails instead of reaching the
  // machine's bus.
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                     QString::fromStdString("unix:path=" + (home / "no-system-bus").string()));
  return environment;
}

// Whether another process holds the exclusive lock on `file`.
bool lockedByAnother(const std::filesystem::path& file) {
  // A missing file counts as not locked. flock conflicts between separate open file descriptions,
  // so a lock this process holds through another descriptor also reads as held; closing releases
  // the probe's own lock if it got one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Writes a store document into `folder` whose preferences choose `language`.
void writeDocumentChoosing(const std::filesystem::path& folder, const std::string& language,
                           const std::string& appearance = "system") {
  store::StoreDocument document;
  document.preferences.language = language;
  document.preferences.appearance = appearance;
  std::filesystem::create_directories(folder);
  // Uses the store's own encoder and file name, so the program reads it as its normal document.
  std::ofstream(folder / store::LocalStore::kDocumentName) << store::encodeStoreDocument(document);
}

class SingleInstanceOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bus tests are skipped, not failed, where no dbus-daemon can start.
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon cannot run here";
  }
  velmorine::testing::PrivateBus bus;
};

TEST_F(SingleInstanceOnABus, TheSecondClaimRevealsTheFirst) {
  FirstProgram first(bus);
  // The second claim calls into the first, which counts one activation before the second returns
  // revealedOther.
  EXPECT_EQ(first.claim(), InstanceClaim::claimed);
  auto second = bus.connect(QStringLiteral("second"));
  EXPECT_EQ(claimSingleInstance(second, kName), InstanceClaim::revealedOther);
  EXPECT_EQ(first.activations, 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("second"));
}

TEST_F(SingleInstanceOnABus, AHolderThatDoesNotAnswerStillMakesTheSecondEnd) {
  auto holder = bus.connect(QStringLiteral("holder"));
  // The holder owns the name but answers nothing, so the second start gets otherSilent and still
  // ends.
  ASSERT_EQ(claimSingleInstance(holder, kName), InstanceClaim::claimed);  // exports nothing
  auto second = bus.connect(QStringLiteral("second"));
  EXPECT_EQ(claimSingleInstance(second, kName), InstanceClaim::otherSilent);
  QDBusConnection::disconnectFromBus(QStringLiteral("second"));
  QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
}

TEST_F(SingleInstanceOnABus, TheRealProgramStartedAgainShowsTheFirstAndEnds) {
  FirstProgram first(bus);
  ASSERT_EQ(first.claim(), InstanceClaim::claimed);
  velmorine::testing::TemporaryFolder home;
  QProcess program;
  program.setProcessEnvironment(programEnvironment(home, bus));
  program.start(QStringLiteral(VELMORINE_PROGRAM), {});
  // Sixty seconds bounds a start that never ends. The program exits 0 after activating the first,
  // and the absent data folder shows it stopped before opening any store.
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(first.activations, 1);
  // It ended before making any data of its own.
  EXPECT_FALSE(std::filesystem::exists(home / "data" / "Velmorine"));
}

// A first program busy with a modal alert (the quit confirmation) still answers from the alert's
// own event loop: the real program started meanwhile brings it forward and ends.
TEST_F(SingleInstanceOnABus, AFirstProgramShowingAModalAlertStillTakesTheSecondStart) {
  // Here the activation object lives on the main thread, so it can answer only while the alert's
  // nested event loop runs.
  auto first = bus.connect(QStringLiteral("first"));
  ASSERT_EQ(claimSingleInstance(first, kName), InstanceClaim::claimed);
  int activations = 0;
  velmorine::platform::ApplicationActivation activation(first, kName.toStdString(),
                                                        [&] { ++activations; });
  velmorine::testing::TemporaryFolder home;
  QProcess program;
  program.setProcessEnvironment(programEnvironment(home, bus));
  QMessageBox alert;
  // The program is started from inside exec() and its finishing closes the alert; the sixty-second
  // timer closes it too, which the NotRunning check below tells apart from a real finish.
  QObject::connect(&program, &QProcess::finished, &alert, [&] { alert.done(0); });
  QTimer::singleShot(0, &alert, [&] { program.start(QStringLiteral(VELMORINE_PROGRAM), {}); });
  QTimer::singleShot(60000, &alert, [&] { alert.done(0); });  // a second start that hangs
  alert.exec();
  ASSERT_EQ(program.state(), QProcess::NotRunning);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(activations, 1);
  EXPECT_FALSE(std::filesystem::exists(home / "data" / "Velmorine"));
}

// Reads the program's standard error until it holds `text`.
bool saysOnStandardError(QProcess& program, const QString& text) {
  // Output may arrive in pieces, so it is gathered across polls; qWaitFor keeps the event loop
  // running for up to sixty seconds.
  QString said;
  return QTest::qWaitFor(
      [&] {
        said += QString::fromUtf8(program.readAllStandardError());
        return said.contains(text);
      },
      60000);
}

const QString kNotAnswering =
    QStringLiteral("Velmorine is already running, but it does not answer.");

// A second start whose first program does not answer, on the bus or (where the bus did not reach
// it) holding the data folder, says so and ends when told to; it opens no window of its own
// beside the first, and keeps no bus name that a later start would ask in vain.
TEST_F(SingleInstanceOnABus, TheRealProgramSaysWhenTheFirstDoesNotAnswerAndEnds) {
  // Three ways the first can be silent: it holds the name and exports nothing; the program has no
  // reachable bus while the lock is held; or the program reaches a bus where nobody holds the
  // name, yet the lock is held.
  enum class First { silentOnTheBus, withoutABus, onAnotherBus };
  struct Case {
    const char* name;
    First first;
  };
  for (const auto& start : {Case{"the holder of the name does not answer", First::silentOnTheBus},
                            Case{"no bus, the data folder held", First::withoutABus},
                            Case{"the data folder held from another bus", First::onAnotherBus}}) {
    SCOPED_TRACE(start.name);
    velmorine::testing::TemporaryFolder home;
    auto environment = programEnvironment(home, bus);
    std::optional<QDBusConnection> holder;
    int lock = -1;
    if (start.first == First::silentOnTheBus) {
      holder = bus.connect(QStringLiteral("holder"));
      ASSERT_EQ(claimSingleInstance(*holder, kName), InstanceClaim::claimed);  // exports nothing
    } else {
      if (start.first == First::withoutABus) {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromStdString("unix:path=" + (home / "no-bus").string()));
      }
      std::filesystem::create_directories(home / "data" / "Velmorine");
      // Holding this file with a non-blocking exclusive flock is what marks the data folder as in
      // use.
      lock = ::open((home / "data" / "Velmorine" / "instance.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMORINE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    EXPECT_TRUE(saysOnStandardError(program, kNotAnswering));
    if (start.first == First::onAnotherBus) {
      auto observer = bus.connect(QStringLiteral("observer"));
      // After saying the first does not answer, the program must not keep the name, or a later
      // start would call it and wait for an answer.
      EXPECT_FALSE(observer.interface()->isServiceRegistered(kName).value());
      QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
    }
    // The message is all there is: closing it (here by the session's ending) ends the start.
    ASSERT_EQ(program.state(), QProcess::Running) << "it ended without waiting for an answer";
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_FALSE(std::filesystem::exists(home / "data" / "Velmorine" / "state-v1.json"));
    // Released each round, so the next case starts with a free folder and name.
    if (lock >= 0) ::close(lock);
    if (holder) QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
  }
}

// The message of a second start is in the language the user chose in the first, whatever the
// system's language is.
TEST_F(SingleInstanceOnABus, TheRealProgramSaysItInTheLanguageTheUserChose) {
  velmorine::testing::TemporaryFolder home;
  auto environment = programEnvironment(home, bus);
  // The system says English and the stored document says Japanese, while the bus is unreachable,
  // so the held-lock path is taken and the message must come out in Japanese.
  environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QString::fromStdString("unix:path=" + (home / "no-bus").string()));
  const auto folder = home / "data" / "Velmorine";
  writeDocumentChoosing(folder, "ja");
  const int lock =
      ::open((folder / store::LocalStore::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(VELMORINE_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(60000));
  EXPECT_TRUE(saysOnStandardError(
      program, QStringLiteral("Velmorine はすでに実行中ですが、応答しません。")));
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  ::close(lock);
}

TEST(SecondStart, TheMessageSaysOnlyThatTheFirstDoesNotAnswer) {
  // This lookup returns "key@language", so each text shows which key and which language were asked
  // for.
  const text::TextLookup text = [](std::string_view key, std::string_view language) {
    return std::string(key) + "@" + std::string(language);
  };
  const auto message = firstSilentMessage(text, "ja");
  EXPECT_EQ(message->objectName(), QString::fromLatin1(kFirstSilentName));
  EXPECT_EQ(message->text(), QStringLiteral("instance.notAnswering@ja"));
  EXPECT_EQ(message->informativeText(), QStringLiteral("instance.notAnsweringHelp@ja"));
  // One button, which only closes it: nothing is offered that would act on the first's data.
  ASSERT_EQ(message->buttons().size(), 1);
  EXPECT_EQ(message->buttons().front()->text(), QStringLiteral("action.ok@ja"));
}

// The language and the appearance come from the data folder the first start holds, read past its
// lock; whatever cannot be read leaves the system's, and nothing in the folder changes.
TEST(SecondStart, TheLanguageIsTheOneTheDataFolderKeeps) {
  // Each case builds the folder, then reads it past a lock as the first start would hold it; every
  // case that is not a readable document of this schema, including a later schema and a document
  // or folder reached through a symbolic link, yields "system".
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> make;
    std::string language;
    std::string appearance = "system";
  };
  const Case cases[] = {
      {"no folder", [](const std::filesystem::path&) {}, "system"},
      {"no document", [](const auto& folder) { std::filesystem::create_directories(folder); },
       "system"},
      {"Japanese chosen", [](const auto& folder) { writeDocumentChoosing(folder, "ja"); }, "ja"},
      {"Russian and dark chosen",
       [](const auto& folder) { writeDocumentChoosing(folder, "ru", "dark"); }, "ru", "dark"},
      {"the system's chosen", [](const auto& folder) { writeDocumentChoosing(folder, "system"); },
       "system"},
      {"a damaged document",
       [](const auto& folder) {
         std::filesystem::create_directories(folder);
         std::ofstream(folder / store::LocalStore::kDocumentName) << "{\"schema\": 1, \"pref";
       },
       "system"},
      {"a document from a later version",
       [](const auto& folder) {
         std::filesystem::create_directories(folder);
         std::ofstream(folder / store::LocalStore::kDocumentName)
             << R"({"schema": 2, "preferences": {"language": "ja"}})";
       },
       "system"},
      {"the document a link",
       [](const auto& folder) {
         writeDocumentChoosing(folder.parent_path() / "elsewhere", "ja");
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink(
             folder.parent_path() / "elsewhere" / store::LocalStore::kDocumentName,
             folder / store::LocalStore::kDocumentName);
       },
       "system"},
      {"the folder a link",
       [](const auto& folder) {
         writeDocumentChoosing(folder.parent_path() / "elsewhere", "ja");
         std::filesystem::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
       },
       "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmorine::testing::TemporaryFolder home;
    const auto folder = home / "Velmorine";
    c.make(folder);
    // The first start holds the folder.
    int lock = -1;
    // The lock is taken only where a folder exists; is_directory follows a linked folder, so that
    // case locks the link's target.
    if (std::filesystem::is_directory(folder)) {
      lock = ::open((folder / store::LocalStore::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                    0600);
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    // Every path under home is listed before and after the read, so creating or deleting anything,
    // a lock file included, fails the test.
    std::vector<std::filesystem::path> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      before.push_back(entry.path());
    }
    std::ranges::sort(before);
    const auto chosen = chosenPreferences(folder);
    EXPECT_EQ(chosen.language, c.language);
    EXPECT_EQ(chosen.appearance, c.appearance);
    std::vector<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      after.push_back(entry.path());
    }
    std::ranges::sort(after);
    EXPECT_EQ(after, before);
    if (lock >= 0) ::close(lock);
  }
}

// What the user reads, in the language the user chose.
TEST(SecondStart, TheMessageInTheChosenLanguage) {
  workspace::testing::useViewTestLook();
  const text::TextLookup text = [](std::string_view key, std::string_view language) {
    return workspace::testing::tableLookup()(key, language);
  };
  const auto message = firstSilentMessage(text, "ru");
  message->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(message.get()));
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*message),
                                             "second-start-ru");
}

// The alert is the program's only window: it takes the appearance the user chose, as the first
// start's windows do, whatever the desktop's is.
TEST(SecondStart, TheMessageInTheChosenAppearance) {
  workspace::testing::useViewTestLook();
  const text::TextLookup text = [](std::string_view key, std::string_view language) {
    return workspace::testing::tableLookup()(key, language);
  };
  store::AppPreferences chosen;
  chosen.language = "en";
  chosen.appearance = "dark";
  QImage shown;
  QColor background;
  // Queued before the call, this runs once sayFirstDoesNotAnswer's own event loop spins; it finds
  // the alert by object name, records its picture and window colour, and accepts it so the call
  // can return.
  QTimer::singleShot(0, [&] {
    for (auto* widget : QApplication::topLevelWidgets()) {
      auto* message = qobject_cast<QMessageBox*>(widget);
      if (message == nullptr || message->objectName() != QString::fromLatin1(kFirstSilentName)) {
        continue;
      }
      if (QTest::qWaitForWindowExposed(message)) {
        shown = workspace::testing::screenshot(*message);
        background = message->palette().color(QPalette::Window);
      }
      message->done(QMessageBox::Accepted);
    }
  });
  // The call returns 1 once the alert is closed.
  EXPECT_EQ(sayFirstDoesNotAnswer(text, chosen), 1);
  // Puts the application palette back to light before the checks, so what follows in this process
  // starts from it.
  QApplication::setPalette(workspace::lightPalette());
  EXPECT_EQ(background, workspace::darkPalette().color(QPalette::Window));
  ASSERT_FALSE(shown.isNull());
  workspace::testing::expectMatchesReference(shown, "second-start-en-dark");
}

TEST(SecondStart, TheDataFolderIsHeldOnlyWhileAnotherHoldsItsLock) {
  velmorine::testing::TemporaryFolder folder;
  // A missing folder is not held and the probe does not create it; a folder without a lock file
  // gets none either.
  EXPECT_FALSE(dataFolderHeldByAnother(folder / "missing"));
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  EXPECT_FALSE(dataFolderHeldByAnother(folder.path()));
  EXPECT_FALSE(std::filesystem::exists(folder / "instance.lock"));
  const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // An existing but unlocked file is not held; locked through another descriptor it is; closing
  // that descriptor frees it again.
  EXPECT_FALSE(dataFolderHeldByAnother(folder.path()));
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(dataFolderHeldByAnother(folder.path()));
  ::close(lock);
  EXPECT_FALSE(dataFolderHeldByAnother(folder.path()));
}

TEST_F(SingleInstanceOnABus, TheRealProgramEndsInOrderOnSIGTERM) {
  velmorine::testing::TemporaryFolder home;
  QProcess program;
  program.setProcessEnvironment(programEnvironment(home, bus));
  program.start(QStringLiteral(VELMORINE_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(60000));
  // The runtime started at launch holds the data folder's lock.
  const auto lock = home / "data" / "Velmorine" / "instance.lock";
  // Waits until the started program holds its lock, which shows its startup has reached the store.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lockedByAnother(lock); }, 60000));
  // A second start finds it on the bus.
  auto second = bus.connect(QStringLiteral("second"));
  EXPECT_EQ(claimSingleInstance(second, kName), InstanceClaim::revealedOther);
  QDBusConnection::disconnectFromBus(QStringLiteral("second"));

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(lockedByAnother(lock));
}

TEST(Program, WithoutADisplaySaysSoAndEnds) {
  QProcess program;
  QProcessEnvironment environment;
  // Only PATH is set, so there is no display to open; the program must exit 1 after exactly one
  // line on standard error that names DISPLAY.
  environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(VELMORINE_PROGRAM), {});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  const QString said = QString::fromUtf8(program.readAllStandardError());
  EXPECT_EQ(said.count(QLatin1Char('\n')), 1);
  EXPECT_TRUE(said.contains(QStringLiteral("DISPLAY")));
}

}  // namespace
}  // namespace velmorine::shell
