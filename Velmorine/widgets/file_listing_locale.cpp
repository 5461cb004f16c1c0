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
#include <QStyleOptionViewItem>
#include <QTime>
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

QString dateText(const QDateTime& date) { return QLocale().toString(date, QLocale::ShortFormat); }

class DefaultLocaleListing : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr ||
        (index.column() != kSizeColumn && index.column() != kDateColumn)) {
      return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex source = mapToSource(index);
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

// Widens `dialog`, as far as its screen allows, so that the detail view shows its columns side
// by side rather than the dates past its right edge.
void bringColumnsInSight(QWidget& dialog, const QTreeView& view) {
  const int missing = view.header()->length() - view.viewport()->width();
  const QScreen* screen = dialog.screen();
  if (missing <= 0 || screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const int width = std::min(dialog.width() + missing, available.width());
  dialog.resize(width, dialog.height());
  if (dialog.geometry().right() > available.right()) {
    dialog.move(std::max(available.left(), available.right() + 1 - width), dialog.y());
  }
}

// Brings the columns in sight as the dialog shows.
class ColumnsInSight : public QObject {
 public:
  ColumnsInSight(QFileDialog* dialog, QTreeView* view) : QObject(dialog), view_(view) {
    dialog->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      bringColumnsInSight(*static_cast<QWidget*>(watched), *view_);
      watched->removeEventFilter(this);
    }
    return false;
  }

 private:
  QTreeView* view_;
};

}  // namespace

void listInDefaultLocale(QFileDialog* dialog) {
  // Qt's own dialog lays itself out in a grid; the desktop's has none and takes no model.
  if (qobject_cast<QGridLayout*>(dialog->layout()) == nullptr) return;
  auto* files = qobject_cast<QFileSystemModel*>(dialog->proxyModel() != nullptr
                                                    ? dialog->proxyModel()->sourceModel()
                                                    : dialog->findChild<QFileSystemModel*>());
  dialog->setProxyModel(new DefaultLocaleListing(dialog));
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (view == nullptr) return;
  fitColumns(*view);
  new ColumnsInSight(dialog, view);
  if (files != nullptr) {
    // A folder whose kinds read longer widens its column after the dialog showed: the dialog
    // follows, so that the dates stay in sight.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, view, [dialog, view] {
      fitListing(*view);
      if (dialog->isVisible()) bringColumnsInSight(*dialog, *view);
    });
  }
}

}  // namespace velmorine::widgets
