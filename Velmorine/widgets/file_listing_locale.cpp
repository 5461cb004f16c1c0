#include "Velmorine/widgets/file_listing_locale.h"

#include <QDate>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTime>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmorine/text/language_code.h"
#include "Velmorine/text/text_lookup.h"

namespace velmorine::widgets {

namespace {

// The columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kKindColumn = 2;
constexpr int kDateColumn = 3;

// The program's language that the default locale speaks.
std::string_view defaultLanguage() {
  const std::vector<std::string> preferred{QLocale().name().toStdString()};
  return text::resolvedLanguageCode(text::kSystemLanguage, preferred);
}

QString sizeText(std::uint64_t bytes) {
  return QString::fromStdString(
      text::formattedByteCount(text::LocalizationTables::process(), bytes, defaultLanguage(), {}));
}

QString folderKindText() {
  return QString::fromStdString(text::localizedString("library.folderKind", defaultLanguage()));
}

QString dateText(const QDateTime& date) { return QLocale().toString(date, QLocale::ShortFormat); }

class DefaultLocaleListing : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    // Qt's catalogues have no translation of its folder kind in some languages (Russian among
    // them): the program's own table names it.
    if (index.column() == kKindColumn && files->isDir(source)) return folderKindText();
    if (index.column() != kSizeColumn && index.column() != kDateColumn) {
      return QIdentityProxyModel::data(index, role);
    }
    if (index.column() == kSizeColumn) {
      // Folders have no size in the listing.
      if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
      return sizeText(static_cast<std::uint64_t>(std::max<qint64>(files->size(source), 0)));
    }
    const QDateTime modified = files->lastModified(source);
    if (!modified.isValid()) return QIdentityProxyModel::data(index, role);
    return dateText(modified);
  }
};

// The width a cell of `view` needs to show `text` whole.
int cellWidth(const QTreeView& view, const QString& text) {
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.font = view.font();
  option.fontMetrics = view.fontMetrics();
  option.text = text;
  option.features = QStyleOptionViewItem::HasDisplay;
  option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  return view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width();
}

// The widest size and date this locale writes, whatever the folder holds: the columns fit them
// before the listing arrives.
int widestSize(const QTreeView& view) {
  int widest = 0;
  for (const std::uint64_t bytes :
       {999ULL, 999'900ULL, 999'900'000ULL, 999'900'000'000ULL, 999'900'000'000'000ULL}) {
    widest = std::max(widest, cellWidth(view, sizeText(bytes)));
  }
  return widest;
}

int widestDate(const QTreeView& view) {
  int widest = 0;
  for (const int month : {9, 12}) {
    for (const int hour : {10, 22}) {
      widest = std::max(
          widest, cellWidth(view, dateText(QDateTime(QDate(2028, month, 28), QTime(hour, 58)))));
    }
  }
  return widest;
}

void widen(QTreeView& view, int column, int width) {
  QHeaderView* header = view.header();
  const int wanted = std::max(width, header->sectionSizeHint(column));
  if (header->sectionSize(column) < wanted) header->resizeSection(column, wanted);
}

void fitColumns(QTreeView& view) {
  widen(view, kSizeColumn, widestSize(view));
  widen(view, kDateColumn, widestDate(view));
}

// What a folder lists decides the kinds' texts ("Файл desktop"): once it is there.
void fitListing(QTreeView& view) {
  for (const int column : {kSizeColumn, kKindColumn, kDateColumn}) {
    widen(view, column, static_cast<const QAbstractItemView&>(view).sizeHintForColumn(column));
  }
}

// The pixels the detail view lacks to show its columns side by side. Room for the vertical
// scroll bar is kept while it is hidden: a folder long enough to scroll shows it a turn after its
// rows arrive, and it would then cover the dates' last letters.
int missingWidth(const QTreeView& view) {
  const QScrollBar* bar = view.verticalScrollBar();
  const int scrollBar =
      bar->isVisible() ? 0 : view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
  return view.header()->length() + scrollBar - view.viewport()->width();
}

// Widens `dialog`, as far as its screen allows, so that the detail view shows its columns side
// by side rather than the dates past its right edge; on a screen too narrow for that, the names
// give up the rest (they are elided in their middle, the kinds and dates would lose their ends).
void bringColumnsInSight(QWidget& dialog, QTreeView& view) {
  const int missing = missingWidth(view);
  const QScreen* screen = dialog.screen();
  if (missing <= 0 || screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const int width = std::min(dialog.width() + missing, available.width());
  dialog.resize(width, dialog.height());
  if (dialog.geometry().right() > available.right()) {
    dialog.move(std::max(available.left(), available.right() + 1 - width), dialog.y());
  }
  if (const int still = missingWidth(view); still > 0) {
    QHeaderView* header = view.header();
    const int least = std::min(header->sectionSize(0), 16 * view.fontMetrics().averageCharWidth());
    header->resizeSection(0, std::max(least, header->sectionSize(0) - still));
  }
}

// Fits the columns to what the listing shows and brings them in sight: as the dialog shows, and
// once a turn after the listing changed, since a folder's rows and their kinds arrive in steps
// after it was opened ("Word 2007 document").
class ListingFit : public QObject {
 public:
  ListingFit(QFileDialog* dialog, QTreeView* view) : QObject(dialog), dialog_(dialog), view_(view) {
    dialog->installEventFilter(this);
    const QAbstractItemModel* listing = view->model();
    connect(listing, &QAbstractItemModel::rowsInserted, this, &ListingFit::schedule);
    connect(listing, &QAbstractItemModel::dataChanged, this, &ListingFit::schedule);
    connect(listing, &QAbstractItemModel::layoutChanged, this, &ListingFit::schedule);
    connect(listing, &QAbstractItemModel::modelReset, this, &ListingFit::schedule);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) bringColumnsInSight(*dialog_, *view_);
    return false;
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      scheduled_ = false;
      fitListing(*view_);
      if (dialog_->isVisible()) bringColumnsInSight(*dialog_, *view_);
    });
  }

  QFileDialog* dialog_;
  QTreeView* view_;
  bool scheduled_ = false;
};

}  // namespace

void listInDefaultLocale(QFileDialog* dialog) {
  // Qt's own dialog lays itself out in a grid; the desktop's has none and takes no model.
  if (qobject_cast<QGridLayout*>(dialog->layout()) == nullptr) return;
  dialog->setProxyModel(new DefaultLocaleListing(dialog));
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (view == nullptr) return;
  fitColumns(*view);
  new ListingFit(dialog, view);
}

}  // namespace velmorine::widgets
