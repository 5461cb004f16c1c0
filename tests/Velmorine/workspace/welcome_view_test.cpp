/*
 * Exercises the welcome view against a recording runtime: whether it offers to turn networking on,
 * the status text it shows for each runtime snapshot, when it adds the line about local network
 * access, and how it scrolls or centres. WelcomeTest uses the marked lookup, so each text carries
 * the language code it was asked in. The parameterised cases use the repository's own texts, which
 * lets them check plural forms in English, Russian and Japanese. Each case builds a
 * RuntimeSnapshot, passes it to model->apply and then reads the view's labels and buttons.
 */
#include "Velmorine/workspace/welcome_view.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>

#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/network_status_text.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

class WelcomeTest : public ViewFixture {
 protected:
  // The view is shown at construction because the tests read isVisible, which stays false for a
  // widget that was never shown.
  WelcomeTest() : ViewFixture(markedLookup()) { welcome.show(); }
  WelcomeView welcome{*environment};
};

// With the fixture's first snapshot the status reads as paused, and a click records exactly one
// call, "setNetworkEnabled true". Once a snapshot says networking is enabled and searching, the
// button hides.
TEST_F(WelcomeTest, OffersNetworkingOnlyWhileItIsOffAndShowsTheStatusKeysText) {
  EXPECT_TRUE(welcome.enableButton()->isVisible());
  EXPECT_EQ(welcome.statusLabel()->text(), QStringLiteral("[en] Networking is paused"));
  welcome.enableButton()->click();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"setNetworkEnabled true"}));

  runtime::RuntimeSnapshot searching;
  searching.enabled = true;
  searching.status = "network.searching";
  model->apply(searching);
  EXPECT_FALSE(welcome.enableButton()->isVisible());
  EXPECT_EQ(welcome.statusLabel()->text(), QStringLiteral("[en] Looking for devices"));
}

struct FoundCase {
  const char* name;
  const char* language;
  const char* status;
  int online, offline;
  const char* shown;
};

class WelcomeFound : public ViewFixture, public ::testing::WithParamInterface<FoundCase> {};

// While devices are there, the search says how many it found, in the plural form of the count;
// offline contacts are not found, and a status with a fault keeps its own text.
TEST_P(WelcomeFound, SaysWhatIsTrue) {
  const auto& c = GetParam();
  WelcomeView welcome(*environment);
  welcome.show();
  runtime::RuntimeSnapshot snapshot;
  snapshot.enabled = true;
  snapshot.status = c.status;
  snapshot.preferences.language = c.language;
  // The first c.online peers are online and the rest offline. "One", for example, builds p0 online
  // and p1 offline and expects "1 device found", because offline peers are not counted.
  for (int i = 0; i < c.online + c.offline; ++i) {
    snapshot.peers.push_back(peer("p" + std::to_string(i), i < c.online));
  }
  model->apply(snapshot);
  EXPECT_EQ(welcome.statusLabel()->text(), QString::fromUtf8(c.shown));
}

// The Russian rows use the counts 1, 3 and 5, which each take a different plural ending.
INSTANTIATE_TEST_SUITE_P(
    Table, WelcomeFound,
    ::testing::Values(
        FoundCase{"NoneYet", "en", "network.searching", 0, 2, "Looking for devices"},
        FoundCase{"One", "en", "network.searching", 1, 1, "1 device found"},
        FoundCase{"Two", "en", "network.searching", 2, 0, "2 devices found"},
        FoundCase{"RussianOne", "ru", "network.searching", 1, 0, "Найдено 1 устройство"},
        FoundCase{"RussianFew", "ru", "network.searching", 3, 0, "Найдено 3 устройства"},
        FoundCase{"RussianMany", "ru", "network.searching", 5, 0, "Найдено 5 устройств"},
        FoundCase{"Japanese", "ja", "network.searching", 2, 0, "2 台のデバイスが見つかりました"},
        FoundCase{"AFaultKeepsItsText", "en", "network.partialFailure", 1, 0,
                  "Some network connections could not be used."}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

struct AccessCase {
  const char* status;
  int online;
  bool accessHelp;
};

class WelcomeAccess : public ViewFixture, public ::testing::WithParamInterface<AccessCase> {};

// The line that the program needs the local network stands under the status only while the
// network cannot be reached: never under a search that found a device, nor while paused.
TEST_P(WelcomeAccess, TheAccessLineOnlyWhereTheNetworkCannotBeReached) {
  const auto& c = GetParam();
  WelcomeView welcome(*environment);
  welcome.show();
  runtime::RuntimeSnapshot snapshot;
  // Only the paused status comes with networking turned off, so every other row is judged as
  // enabled.
  snapshot.enabled = c.status != std::string("network.paused");
  snapshot.status = c.status;
  for (int i = 0; i < c.online; ++i) snapshot.peers.push_back(peer("p" + std::to_string(i), true));
  model->apply(snapshot);
  EXPECT_EQ(welcome.permissionLabel()->isVisible(), c.accessHelp);
  // The free function networkUnreachable must agree with the label's visibility, so the view and
  // the function are held to the same expected value.
  EXPECT_EQ(networkUnreachable(snapshot), c.accessHelp);
}

INSTANTIATE_TEST_SUITE_P(Statuses, WelcomeAccess,
                         ::testing::Values(AccessCase{"network.paused", 0, false},
                                           AccessCase{"network.starting", 0, false},
                                           AccessCase{"network.searching", 0, false},
                                           AccessCase{"network.searching", 1, false},
                                           AccessCase{"network.partialFailure", 1, false},
                                           AccessCase{"network.noInterfaces", 0, true},
                                           AccessCase{"network.restricted", 0, true},
                                           AccessCase{"network.accessUnknown", 0, true},
                                           AccessCase{"network.failed", 0, true}),
                         [](const auto& row) {
                           // substr(8) drops the eight-character "network." prefix, so
                           // "network.searching" with one device online is named "searching1".
                           std::string name = std::string(row.param.status).substr(8) +
                                              std::to_string(row.param.online);
                           return name;
                         });

// A storage status hides the enable button, since networking is not offered when the store did not
// open, while the plain paused status shows it.
TEST_F(WelcomeTest, OffersNoNetworkingWhenTheStoreDidNotOpen) {
  for (const auto& [status, offered] :
       {std::pair{"storage.alreadyRunning", false}, std::pair{"storage.unavailable", false},
        std::pair{"storage.newerHistory", false}, std::pair{"network.paused", true}}) {
    runtime::RuntimeSnapshot snapshot;
    snapshot.status = status;
    model->apply(snapshot);
    EXPECT_EQ(!welcome.enableButton()->isHidden(), offered) << status;
  }
}

TEST_F(WelcomeTest, NetworkSettingsOpensTheSettingsWhenThereIsAWay) {
  // Nothing is connected to settingsRevealRequested yet, so this first click must pass without
  // effect.
  welcome.settingsButton()->click();  // no listener: nothing, no error
  int opened = 0;
  QObject::connect(model.get(), &WorkspaceModel::settingsRevealRequested, [&] { ++opened; });
  welcome.settingsButton()->click();
  EXPECT_EQ(opened, 1);
}

// At 200 pixels high the content overflows and the scroll bar gets a range. At 1400 the range is
// zero and the enable button sits more than 400 pixels down the content, which shows it is centred
// rather than placed at the top.
TEST_F(WelcomeTest, ScrollsInALowPaneAndCentresInAHighOne) {
  welcome.resize(600, 200);
  // processEvents lets the resize be laid out before the scroll range is read.
  QCoreApplication::processEvents();
  EXPECT_GT(welcome.verticalScrollBar()->maximum(), 0);
  welcome.resize(600, 1400);
  QCoreApplication::processEvents();
  EXPECT_EQ(welcome.verticalScrollBar()->maximum(), 0);
  const int top = welcome.enableButton()->mapTo(welcome.widget(), QPoint()).y();
  EXPECT_GT(top, 400);
}

}  // namespace
}  // namespace velmorine::workspace::testing
