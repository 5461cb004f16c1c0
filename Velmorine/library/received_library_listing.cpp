/*
 * Keeps a two-column QTreeWidget in step with the browser's page of nodes. show() rebuilds the
 * rows only when the nodes differ from the ones last listed, then mirrors the selection;
 * retranslate() rewrites only the size column. Each row carries its node's id as Qt::UserRole data
 * in column 0, which idOf and selectedID read back. updating_ is raised around every change the
 * class makes itself, so the view's selection handler can ignore the signals these changes emit.
 */
#include "Velmorine/library/received_library_listing.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "Velmorine/library/view_formats.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::library {

// A flat, single-selection list with the name column taking the spare width and the size column
// only as wide as its text.
ReceivedLibraryListing::ReceivedLibraryListing(QWidget* view)
    : view_(view), tree_(new QTreeWidget) {
  tree_->setObjectName(QStringLiteral("library.listing"));
  tree_->setColumnCount(2);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setMinimumHeight(100);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

std::string ReceivedLibraryListing::idOf(const QTreeWidgetItem* item) {
  return item->data(0, Qt::UserRole).toString().toStdString();
}

std::optional<std::string> ReceivedLibraryListing::selectedID() const {
  const auto items = tree_->selectedItems();
  // With no row selected this is nullopt, not an empty id.
  if (items.isEmpty()) return std::nullopt;
  return idOf(items.front());
}

void ReceivedLibraryListing::show(const std::vector<ReceivedNode>& nodes,
                                  const std::optional<std::string>& selected,
                                  const std::string& language) {
  // A refresh that brings the same page keeps the existing rows untouched.
  if (nodes != listed_) rebuild(nodes, language);
  updating_ = true;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    auto* item = tree_->topLevelItem(i);
    // Only the row whose id equals `selected` is chosen; with no selection every row is
    // deselected. setSelected is called only where the state differs, to avoid emitting needless
    // selection signals.
    const bool chosen = selected && idOf(item) == *selected;
    if (item->isSelected() != chosen) item->setSelected(chosen);
    // NoUpdate moves the current row to the chosen one without touching the selection that was
    // just set.
    if (chosen) tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  }
  updating_ = false;
}

void ReceivedLibraryListing::rebuild(const std::vector<ReceivedNode>& nodes,
                                     const std::string& language) {
  updating_ = true;
  tree_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(nodes.size()));
  for (const auto& node : nodes) {
    auto* item = new QTreeWidgetItem;
    const QString name = QString::fromStdString(node.name);
    item->setText(0, name);
    item->setIcon(0, widgets::symbolIcon(node.directory ? "folder" : "doc", view_->style()));
    item->setToolTip(0, widgets::escapedToolTip(name));
    item->setData(0, Qt::UserRole, QString::fromStdString(node.id()));
    // Folders leave the size column empty; only files get a byte count.
    if (!node.directory) {
      item->setText(1, byteCountText(node.size, language));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setForeground(1, view_->palette().brush(QPalette::PlaceholderText));
      item->setFont(1, widgets::fontFor(widgets::TextStyle::caption, view_->font()));
    }
    items.push_back(item);
  }
  tree_->addTopLevelItems(items);
  // listed_ keeps the node order of the rows, which retranslate relies on to pair row i with node
  // i.
  listed_ = nodes;
  updating_ = false;
}

void ReceivedLibraryListing::retranslate(const std::string& language) {
  // Taking the smaller of the two counts keeps both indexes in range.
  const auto rows = std::min(static_cast<std::size_t>(tree_->topLevelItemCount()), listed_.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& node = listed_[i];
    if (!node.directory) {
      tree_->topLevelItem(static_cast<int>(i))->setText(1, byteCountText(node.size, language));
    }
  }
}

}  // namespace velmorine::library
