#include "Velmorine/widgets/file_pickers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWidget>
#include <fstream>
#include <memory>

#include "tests/support/temporary_folder.h"

namespace velmorine::workspace {
namespace {

namespace fs = std::filesystem;

struct FolderAnswer {
  const char* name;
  bool accept;
  bool answered;  // whether the chosen folder comes back
};

class FolderPicker : public ::testing::TestWithParam<FolderAnswer> {};

// One folder, modal to the window it was asked from, starting where it was told, and not forced
// into Qt's own dialog where the desktop has one.
TEST_P(FolderPicker, OpensFoldersOnlyModalToTheWindowAndAnswersOnce) {
  velmorine::testing::TemporaryFolder folder;
  fs::create_directory(folder / "Chosen");
  auto window = std::make_unique<QWidget>();
  auto* inner = new QWidget(window.get());
  window->show();

  int answers = 0;
  std::optional<fs::path> answer;
  widgets::PickerRequest request;
  request.parent = inner;
  request.objectName = QStringLiteral("test.folderPicker");
  request.start = folder.path();
  QFileDialog* dialog = widgets::pickFolder(request, [&](std::optional<fs::path> chosen) {
    ++answers;
    answer = std::move(chosen);
  });
  ASSERT_EQ(dialog, window->findChild<QFileDialog*>(QStringLiteral("test.folderPicker")));
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath().toStdString(),
            fs::canonical(folder.path()).string());
  EXPECT_EQ(answers, 0);  // it returns before the user answers

  dialog->selectFile(QStringLiteral("Chosen"));
  QMetaObject::invokeMethod(dialog, GetParam().accept ? "accept" : "reject", Qt::DirectConnection);
  EXPECT_EQ(answers, 1);
  ASSERT_EQ(answer.has_value(), GetParam().answered);
  if (answer) {
    EXPECT_EQ(fs::canonical(*answer), fs::canonical(folder / "Chosen"));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderPicker,
                         ::testing::Values(FolderAnswer{"chosen", true, true},
                                           FolderAnswer{"cancelled", false, false}),
                         [](const auto& answerCase) { return std::string(answerCase.param.name); });

TEST(FolderPickerMessage, StandsUnderTheFoldersAndStaysOutOfTheTitle) {
  auto window = std::make_unique<QWidget>();
  window->show();
  widgets::PickerRequest request;
  request.parent = window.get();
  request.message = QStringLiteral("Find the moved folder.\nVelmorine-1234");
  request.messageName = QStringLiteral("test.message");
  QFileDialog* dialog = widgets::pickFolder(request, [](auto) {});
  auto* text = dialog->findChild<QLabel*>(QStringLiteral("test.message"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), request.message);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_FALSE(dialog->windowTitle().contains(QStringLiteral("Velmorine-1234")));
  dialog->reject();
}

TEST(FilePicker, AnswersEveryChosenFileOrNone) {
  velmorine::testing::TemporaryFolder folder;
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "b.txt") << "b";
  widgets::PickerRequest request;
  request.start = folder.path();
  std::optional<std::optional<std::vector<fs::path>>> answer;
  QFileDialog* dialog = widgets::pickFiles(request, [&](auto files) { answer = std::move(files); });
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  dialog->selectFile(QStringLiteral("\"a.txt\" \"b.txt\""));
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  ASSERT_TRUE(answer && *answer);
  ASSERT_EQ((*answer)->size(), 2u);
  EXPECT_EQ(fs::canonical((**answer)[0]), fs::canonical(folder / "a.txt"));
  EXPECT_EQ(fs::canonical((**answer)[1]), fs::canonical(folder / "b.txt"));

  answer.reset();
  dialog = widgets::pickFiles(request, [&](auto files) { answer = std::move(files); });
  dialog->reject();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

struct ListingCase {
  const char* locale;
  const char* megabytes;  // 3,700,000 bytes
  const char* bytes;      // 3 bytes
  const char* folder;     // a folder's kind, which Qt's own catalogue leaves English in some
};

class PickerListing : public ::testing::TestWithParam<ListingCase> {};

// Qt's own picker writes sizes as the program writes them everywhere else, in the application's
// language with the right plural, names a folder's kind in that language, and its columns hold what they show whole: the longest date
// of the locale at once, and what the folder lists once it is there.
TEST_P(PickerListing, WritesSizesAsTheProgramDoesAndFitsItsColumns) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().locale)));
  velmorine::testing::TemporaryFolder folder;
  std::ofstream(folder / "big.bin").close();
  fs::resize_file(folder / "big.bin", 3'700'000);
  std::ofstream(folder / "small.txt") << "abc";
  fs::create_directory(folder / "Folder");
  widgets::PickerRequest request;
  request.start = folder.path();
  QFileDialog* dialog = widgets::pickFiles(request, [](auto) {});
  dialog->setViewMode(QFileDialog::Detail);
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  QHeaderView* header = view->header();
  // A cell's text stands between the margins the style gives it.
  const QString longDate =
      QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58)), QLocale::ShortFormat);
  const int margins =
      2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  EXPECT_GE(header->sectionSize(3), view->fontMetrics().horizontalAdvance(longDate) + margins)
      << "at once";

  const auto cell = [&](const char* name, int column) {
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      const QModelIndex index = view->model()->index(row, 0, root);
      if (index.data().toString() == QLatin1String(name)) {
        return view->model()->index(row, column, root).data().toString();
      }
    }
    return QString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cell("small.txt", 1).isEmpty(); }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(cell("big.bin", 1), QString::fromUtf8(GetParam().megabytes));
  EXPECT_EQ(cell("small.txt", 1), QString::fromUtf8(GetParam().bytes));
  EXPECT_EQ(cell("Folder", 2), QString::fromUtf8(GetParam().folder));
  for (int column = 1; column <= 3; ++column) {
    EXPECT_LE(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
              header->sectionSize(column))
        << column;
    EXPECT_LE(header->sectionSizeHint(column), header->sectionSize(column)) << column;
  }
  // The dialog widened as it opened: the dates stand in sight, not past the right edge.
  EXPECT_LE(header->sectionViewportPosition(3) + header->sectionSize(3), view->viewport()->width());

  // A folder opened later whose kinds read longer ("Word 2007 document"), and too many to show
  // without a scroll bar, widens the dialog again: the kinds whole, the dates in sight beside
  // the scroll bar, and nothing to scroll sideways.
  const fs::path second = folder / "Folder";
  fs::create_directory(second / "Inner");
  std::ofstream(second / "notes.txt") << "abc";
  const char* kinds[] = {"docx", "xlsx", "pptx", "odt",  "ods", "odp",  "epub", "torrent",
                         "iso",  "deb",  "msi",  "djvu", "xcf", "ppsx", "dotx", "potx"};
  for (const char* kind : kinds) std::ofstream(second / ("report." + std::string(kind))) << "x";
  header->resizeSection(2, 10);
  dialog->resize(300, dialog->height());
  dialog->setDirectory(QString::fromStdString(second.string()));
  QMimeDatabase types;
  const auto listed = [&] {
    for (const char* kind : kinds) {
      const std::string name = "report." + std::string(kind);
      const QString type = cell(name.c_str(), 2);
      if (type.isEmpty() ||
          type !=
              types.mimeTypeForFile(QString::fromStdString((second / name).string())).comment()) {
        return false;
      }
    }
    return !cell("notes.txt", 1).isEmpty();
  };
  ASSERT_TRUE(QTest::qWaitFor(listed, 20000));
  const auto fits = [&] {
    for (int column = 1; column <= 3; ++column) {
      if (static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column) >
          header->sectionSize(column)) {
        return false;
      }
    }
    return header->sectionViewportPosition(3) + header->sectionSize(3) <= view->viewport()->width();
  };
  const auto columns = [&] {
    std::string text;
    for (int column = 0; column <= 3; ++column) {
      text += std::to_string(column) + ": " +
              std::to_string(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column)) +
              " in " + std::to_string(header->sectionSize(column)) + " at " +
              std::to_string(header->sectionViewportPosition(column)) + "; ";
    }
    return text + "viewport " + std::to_string(view->viewport()->width()) + ", dialog " +
           std::to_string(dialog->width());
  };
  // The listing settles over a few turns: its rows, their kinds, then the scroll bar.
  ASSERT_TRUE(QTest::qWaitFor(fits, 20000)) << "after another folder: " << columns();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(view->verticalScrollBar()->isVisible());
  EXPECT_TRUE(fits()) << "once its scroll bar shows";
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  dialog->reject();
  QLocale::setDefault(saved);
}

INSTANTIATE_TEST_SUITE_P(Languages, PickerListing,
                         ::testing::Values(ListingCase{"en_US", "3.7 MB", "3 bytes", "Folder"},
                                           ListingCase{"ru_RU", "3,7 МБ", "3 байта", "Папка"}),
                         [](const auto& row) { return std::string(row.param.locale); });

}  // namespace
}  // namespace velmorine::workspace
