// The about sheet: which info values become links, the download link of direct builds only,
// the notices read as they are, the tabs, the keyboard, and the texts' language.

#include "Velmorine/settings/about_view.h"

#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <fstream>

#include "Velmorine/settings/about_links.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::settings {
namespace {

using nlohmann::json;

struct LinkCase {
  const char* label;
  json value;
  std::optional<std::string> link;
};

TEST(ValidatedInfoLink, AcceptsOnlySecureWebAddressesWithoutCredentials) {
  const LinkCase cases[] = {
      {"plain", "https://example.org/privacy", "https://example.org/privacy"},
      {"blanks around", "  https://example.org/privacy \n", "https://example.org/privacy"},
      {"trailing line break", "https://example.org/p\r\n", "https://example.org/p"},
      {"capital scheme", "HTTPS://example.org/p", "https://example.org/p"},
      {"unencrypted", "http://example.org/p", std::nullopt},
      {"other scheme", "ftp://example.org/p", std::nullopt},
      {"no scheme", "example.org/p", std::nullopt},
      {"no host", "https:///p", std::nullopt},
      {"no host at all", "https:", std::nullopt},
      {"user", "https://someone@example.org/p", std::nullopt},
      {"user and password", "https://someone:secret@example.org/p", std::nullopt},
      {"password only", "https://:secret@example.org/p", std::nullopt},
      {"does not parse", "https://exa mple.org/p", std::nullopt},
      {"empty", "", std::nullopt},
      {"a number", 443, std::nullopt},
      {"a dictionary", json{{"url", "https://example.org"}}, std::nullopt},
      {"a list", json::array({"https://example.org"}), std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    const auto link = validatedInfoLink(&test.value);
    ASSERT_EQ(link.has_value(), test.link.has_value());
    if (link) {
      EXPECT_EQ(link->toString().toStdString(), *test.link);
    }
  }
  EXPECT_FALSE(validatedInfoLink(nullptr)) << "a missing key";
}

TEST(DownloadLink, OnlyTheExactChannelDirectShowsIt) {
  const struct {
    const char* label;
    json channel;
    bool shown;
  } cases[] = {
      {"direct", "direct", true},
      {"capital", "Direct", false},
      {"trailing blank", "direct ", false},
      {"store", "store", false},
      {"not text", 1, false},
      {"missing", nullptr, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    json info{{kDownloadURLKey, "https://example.org/download"}};
    if (!test.channel.is_null()) info[kDistributionChannelKey] = test.channel;
    EXPECT_EQ(downloadLink(platform::Bundle(info)).has_value(), test.shown);
  }
  EXPECT_FALSE(downloadLink(platform::Bundle(
      json{{kDistributionChannelKey, "direct"}, {kDownloadURLKey, "http://example.org/d"}})));
}

TEST(NoticesText, IsTheFileAsItIsOrEmpty) {
  velmorine::testing::TemporaryFolder folder;
  EXPECT_TRUE(noticesText(folder / "missing.txt").isEmpty());
  std::ofstream(folder / "notices.txt") << "Licence \xc3\xa9\n  kept   as is\n";
  EXPECT_EQ(noticesText(folder / "notices.txt"),
            QString::fromUtf8("Licence \xc3\xa9\n  kept   as is\n"));
  std::ofstream(folder / "broken.txt") << "not \xff\xfe UTF-8";
  EXPECT_TRUE(noticesText(folder / "broken.txt").isEmpty());
  EXPECT_TRUE(noticesText(folder.path()).isEmpty()) << "a folder";
  EXPECT_EQ(noticesFile("/opt/velmorine/bin/velmorine"),
            std::filesystem::path("/opt/velmorine/share/velmorine/ThirdPartyNotices.txt"));
}

// Links the sheet opens, as the desktop would get them.
class LinkRecorder : public QObject {
  Q_OBJECT

 public:
  LinkRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  ~LinkRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

  std::vector<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

class AboutViewTest : public workspace::testing::ViewFixture {
 protected:
  AboutViewTest() : ViewFixture(workspace::testing::markedLookup()) {}

  AboutView& show(const std::string& tab, json info) {
    sources.bundle = [info] { return platform::Bundle(info); };
    sources.notices = folder / "ThirdPartyNotices.txt";
    sheet = std::make_unique<AboutView>(*environment, sources, tab);
    sheet->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    return *sheet;
  }

  // The names of the texts and links the selected tab shows, top to bottom.
  std::vector<std::string> shown() {
    std::vector<std::string> names;
    auto* content = sheet->findChild<QScrollArea*>(QStringLiteral("about.content"));
    if (content == nullptr || !content->isVisible()) return names;
    std::vector<QWidget*> items;
    for (auto* child : content->widget()->findChildren<QWidget*>()) {
      if (child->isVisible()) items.push_back(child);
    }
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    for (auto* item : items) names.push_back(item->objectName().toStdString());
    return names;
  }

  static void click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->click();
  }

  QPushButton* link(const char* key) {
    return sheet->findChild<QPushButton*>(QStringLiteral("link.") + QString::fromLatin1(key));
  }

  static json fullInfo() {
    return json{{"ShortVersionString", "2.0"},
                {kPrivacyURLKey, " https://example.org/privacy\n"},
                {kSupportURLKey, "https://example.org/support"},
                {kDownloadURLKey, "https://example.org/download"},
                {kDistributionChannelKey, "direct"}};
  }

  velmorine::testing::TemporaryFolder folder;
  AboutSources sources;
  std::unique_ptr<AboutView> sheet;
  LinkRecorder links;
};

TEST_F(AboutViewTest, TabsShowTheirTextsAndTheLinksThatPassTheCheck) {
  show("privacy", fullInfo());
  EXPECT_EQ(
      sheet->findChild<QWidget*>(QStringLiteral("about.version"))->property("text").toString(),
      QStringLiteral("[en] Version \u00b7 2.0"));
  EXPECT_EQ(shown(), (std::vector<std::string>{"about.privacyBody", "about.localData",
                                               "about.permissions", "link.about.privacy"}));
  click(link("about.privacy"));
  ASSERT_EQ(links.opened.size(), 1U);
  EXPECT_EQ(links.opened[0], QUrl(QStringLiteral("https://example.org/privacy")));

  sheet->tabBar()->setCurrentIndex(1);
  EXPECT_EQ(sheet->tab(), "help");
  EXPECT_EQ(shown(), (std::vector<std::string>{"about.helpBody", "about.updates",
                                               "link.about.website", "link.about.downloadUpdate"}));
  click(link("about.downloadUpdate"));
  EXPECT_EQ(links.opened.back(), QUrl(QStringLiteral("https://example.org/download")));

  auto info = fullInfo();
  info[kPrivacyURLKey] = "http://example.org/privacy";
  info[kSupportURLKey] = 7;
  info[kDistributionChannelKey] = "Direct";
  sheet.reset();
  show("privacy", info);
  EXPECT_EQ(shown(), (std::vector<std::string>{"about.privacyBody", "about.localData",
                                               "about.permissions"}));
  sheet->setTab("help");
  EXPECT_EQ(shown(), (std::vector<std::string>{"about.helpBody", "about.updates"}));
}

TEST_F(AboutViewTest, TheLicencesShowTheNoticesAsTheyAreAndAnyOtherTabToo) {
  std::ofstream(folder / "ThirdPartyNotices.txt") << "Component A\n\n  Licence text\n";
  for (const char* tab : {"licenses", "updates", "anything"}) {
    SCOPED_TRACE(tab);
    sheet.reset();
    show(tab, json::object());
    auto* notices = sheet->findChild<QPlainTextEdit*>(QStringLiteral("about.notices"));
    ASSERT_NE(notices, nullptr);
    EXPECT_TRUE(notices->isVisible());
    EXPECT_EQ(notices->toPlainText(), QStringLiteral("Component A\n\n  Licence text\n"));
    EXPECT_EQ(sheet->tabBar()->currentIndex(), 2);
    EXPECT_TRUE(notices->font().fixedPitch() || notices->fontInfo().fixedPitch());
  }
  // Missing notices: an empty tab, and no alert.
  std::filesystem::remove(folder / "ThirdPartyNotices.txt");
  sheet->setTab("help");
  sheet->setTab("licenses");
  EXPECT_TRUE(
      sheet->findChild<QPlainTextEdit*>(QStringLiteral("about.notices"))->toPlainText().isEmpty());
  EXPECT_TRUE(QApplication::topLevelWidgets().contains(sheet.get()));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutViewTest, TheKeyboardReachesTheTabsAndLinksAndEscapeCloses) {
  show("privacy", fullInfo());
  auto* done = sheet->findChild<QPushButton*>(QStringLiteral("action.done"));
  done->setFocus();
  std::vector<std::string> reached;
  for (int i = 0; i < 10; ++i) {
    auto* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    const auto name = focus->objectName().toStdString();
    if (!reached.empty() && name == reached.front()) break;
    reached.push_back(name);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  // The content takes focus too: arrows scroll it.
  EXPECT_EQ(reached, (std::vector<std::string>{"action.done", "about.tabs", "about.content",
                                               "link.about.privacy"}));

  // Arrows move between tabs; Space and Return work a link.
  auto* tabs = sheet->tabBar();
  tabs->setFocus();
  QTest::keyClick(tabs, Qt::Key_Right);
  EXPECT_EQ(sheet->tab(), "help");
  auto* website = link("about.website");
  website->setFocus();
  QTest::keyClick(website, Qt::Key_Space);
  ASSERT_EQ(links.opened.size(), 1U);
  EXPECT_EQ(links.opened[0], QUrl(QStringLiteral("https://example.org/support")));
  QTest::keyClick(website, Qt::Key_Return);
  EXPECT_EQ(links.opened.size(), 2U);

  bool rejected = false;
  QObject::connect(sheet.get(), &QDialog::rejected, [&] { rejected = true; });
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_TRUE(rejected);
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(AboutViewTest, TextsFollowTheLanguageWhileOpen) {
  show("help", fullInfo());
  EXPECT_EQ(sheet->tabBar()->tabText(0), QStringLiteral("[en] Privacy"));
  switchLanguage("ja");
  EXPECT_TRUE(sheet->tabBar()->tabText(1).startsWith(QStringLiteral("[ja] ")));
  EXPECT_TRUE(sheet->findChild<QPushButton*>(QStringLiteral("action.done"))
                  ->text()
                  .startsWith(QStringLiteral("[ja] ")));
  EXPECT_TRUE(link("about.website")->text().startsWith(QStringLiteral("[ja] ")));
  EXPECT_EQ(sheet->tab(), "help");

  sheet->resize(AboutView::kIdealSize);
  const auto image = workspace::testing::screenshot(*sheet);
  const auto shots = std::filesystem::temp_directory_path() / "velmorine-screenshots";
  std::filesystem::create_directories(shots);
  image.save(QString::fromStdString((shots / "about-sheet.png").string()));
  EXPECT_GE(sheet->minimumWidth(), 580);
  EXPECT_GE(sheet->minimumHeight(), 440);
}

}  // namespace
}  // namespace velmorine::settings

#include "about_view_test.moc"
