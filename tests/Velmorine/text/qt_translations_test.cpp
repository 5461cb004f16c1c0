#include "Velmorine/text/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "Velmorine/text/language_code.h"
#include "Velmorine/widgets/file_pickers.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::text {
namespace {

// Qt's catalogues come with the system (qt6-translations-l10n), not with the repository.
bool systemCataloguesPresent() {
  const QDir folder(QtTranslations::defaultFolder());
  for (const auto code : kSupportedLanguageCodes) {
    if (code != kEnglishCode &&
        !folder.exists(QStringLiteral("qtbase_") + qtCatalogueLocale(code) + ".qm")) {
      return false;
    }
  }
  return true;
}

// Qt retranslates standing widgets through posted events.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange); }

QString cancelText(const QDialogButtonBox& box) {
  return box.button(QDialogButtonBox::Cancel)->text();
}

class QtTranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!systemCataloguesPresent()) GTEST_SKIP() << "Qt's translations are not installed";
  }
};

struct StandardButtonCase {
  std::string language;
  QString cancel;
};

// The languages in turn on one standing button box, then English again: each change replaces
// the catalogue before it rather than adding to it.
TEST_F(QtTranslationsTest, StandardButtonsFollowTheLanguageAndComeBackToEnglish) {
  const StandardButtonCase cases[] = {
      {"en", QStringLiteral("Cancel")},     {"ru", QStringLiteral("Отмена")},
      {"ja", QStringLiteral("キャンセル")}, {"zh-Hans", QStringLiteral("取消")},
      {"ko", QStringLiteral("취소")},       {"en", QStringLiteral("Cancel")},
      {"ru", QStringLiteral("Отмена")},     {"en", QStringLiteral("Cancel")},
  };
  QtTranslations translations;
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  for (const auto& [language, cancel] : cases) {
    EXPECT_EQ(translations.setLanguage(language), language != kEnglishCode) << language;
    settle();
    EXPECT_EQ(cancelText(box), cancel) << language;
    // A box made now starts in the language.
    QDialogButtonBox fresh(QDialogButtonBox::Cancel);
    EXPECT_EQ(cancelText(fresh), cancel) << language;
  }
}

TEST_F(QtTranslationsTest, TheFolderPickerSpeaksTheLanguage) {
  QtTranslations translations;
  translations.setLanguage("ru");
  QFileDialog picker;
  picker.setOption(QFileDialog::DontUseNativeDialog, true);
  picker.setFileMode(QFileDialog::Directory);
  auto* buttons = picker.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(cancelText(*buttons), QStringLiteral("Отмена"));
}

TEST_F(QtTranslationsTest, GoingAwayLeavesQtsTextsInEnglish) {
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  {
    QtTranslations translations;
    translations.setLanguage("ja");
    settle();
    EXPECT_EQ(cancelText(box), QStringLiteral("キャンセル"));
  }
  settle();
  EXPECT_EQ(cancelText(box), QStringLiteral("Cancel"));
}

// Without catalogues (from the repository's view, a folder that holds none) Qt stays English.
TEST(QtTranslationsWithoutCatalogues, QtsTextsStayEnglish) {
  velmorine::testing::TemporaryFolder empty;
  QtTranslations translations(QString::fromStdString(empty.path().string()));
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  for (const auto code : kSupportedLanguageCodes) {
    EXPECT_FALSE(translations.setLanguage(code)) << code;
    settle();
    EXPECT_EQ(cancelText(box), QStringLiteral("Cancel")) << code;
  }
}

struct LocaleCase {
  std::string language;
  QString bytes;  // Qt's own
  QString size;   // in the picker
  QString modified;
};

// What Qt formats itself, and what Qt's file picker lists, in the application's language: its
// sizes as the program writes them elsewhere, its dates in the language's short form. The
// picker's listing is read from the view the user sees.
TEST(QtDefaultLocale, SizesAndDatesThatQtDrawsFollowTheLanguage) {
  velmorine::testing::TemporaryFolder folder;
  const QString file = QString::fromStdString((folder / "data.txt").string());
  {
    QFile data(file);
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(1900, 'x'));
    // Written out first, so that closing it does not stamp it again.
    ASSERT_TRUE(data.flush());
    ASSERT_TRUE(data.setFileTime(QDateTime(QDate(2026, 12, 12), QTime(9, 5)),
                                 QFileDevice::FileModificationTime));
  }
  const LocaleCase cases[] = {
      {"ru", QStringLiteral("6 байты"), QStringLiteral("1,9 кБ"),
       QStringLiteral("12.12.2026 09:05")},
      {"ja", QStringLiteral("6 バイト"), QStringLiteral("1.9 KB"),
       QStringLiteral("2026/12/12 9:05")},
  };
  QtTranslations translations;
  for (const auto& [language, bytes, size, modified] : cases) {
    translations.setLanguage(language);
    EXPECT_EQ(QLocale().formattedDataSize(6), bytes) << language;

    widgets::PickerRequest request;
    request.start = folder.path();
    QFileDialog* picker = widgets::pickFiles(request, [](auto) {});
    picker->setViewMode(QFileDialog::Detail);
    auto* view = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    const auto row = [&] {
      // No first row, no match.
      const QModelIndexList found =
          view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                               QStringLiteral("data.txt"), 1, Qt::MatchExactly);
      return found.isEmpty() ? QModelIndex() : found.front();
    };
    // Qt lists a folder on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row().isValid(); }, 30000)) << language;
    EXPECT_EQ(row().siblingAtColumn(1).data().toString(), size) << language;
    EXPECT_EQ(row().siblingAtColumn(3).data().toString(), modified) << language;
    picker->reject();
  }
}

TEST(QtDefaultLocale, GoingAwayGivesQtTheSystemsLocaleBack) {
  {
    QtTranslations translations;
    translations.setLanguage("ja");
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
  }
  EXPECT_EQ(QLocale(), QLocale::system());
}

TEST(QtCatalogueLocale, SimplifiedChineseIsMainlandChina) {
  EXPECT_EQ(qtCatalogueLocale("zh-Hans"), QStringLiteral("zh_CN"));
  EXPECT_EQ(qtCatalogueLocale("ru"), QStringLiteral("ru"));
  EXPECT_EQ(qtCatalogueLocale("ko"), QStringLiteral("ko"));
}

}  // namespace
}  // namespace velmorine::text
