#include "Velmorine/widgets/file_listing_locale.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLocale>

namespace velmorine::widgets {

namespace {

// The columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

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
      return QLocale().formattedDataSize(files->size(source));
    }
    const QDateTime modified = files->lastModified(source);
    if (!modified.isValid()) return QIdentityProxyModel::data(index, role);
    return QLocale().toString(modified, QLocale::ShortFormat);
  }
};

}  // namespace

void listInDefaultLocale(QFileDialog* dialog) {
  // Qt's own dialog lays itself out in a grid; the desktop's has none and takes no model.
  if (qobject_cast<QGridLayout*>(dialog->layout()) == nullptr) return;
  dialog->setProxyModel(new DefaultLocaleListing(dialog));
}

}  // namespace velmorine::widgets
