// The chosen container's part of the received library, top to bottom: its actions, the path
// with the way up and a refresh, the list of one folder page, the page row, the previews (which
// the constructor places between the page row and the item actions) and the item actions.

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Velmorine/library/received_library_controls.h"
#include "Velmorine/library/received_library_listing.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/fitting_button_layout.h"

namespace velmorine::library {

using widgets::TextLabel;
using widgets::TextStyle;

QVBoxLayout* ReceivedLibraryView::buildContainer() {
  container_ = new QWidget;
  container_->setObjectName(QStringLiteral("library.container"));
  auto* containerColumn = new QVBoxLayout(container_);
  containerColumn->setContentsMargins(0, 0, 0, 0);
  containerColumn->setSpacing(8);
  contentColumn_->addWidget(container_, 1);
  return containerColumn;
}

void ReceivedLibraryView::buildContainerActions(QVBoxLayout* containerColumn) {
  revealButton_ = plainButton("library.reveal");
  trashButton_ = plainButton("library.trash");
  // A row while it fits, else a column.
  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("library.containerActions"));
  auto* actionLayout = new workspace::FittingButtonLayout(actions);
  actionLayout->addWidget(revealButton_);
  actionLayout->addWidget(trashButton_);
  containerColumn->addWidget(actions);
  connect(revealButton_, &QPushButton::clicked, this, &ReceivedLibraryView::reveal);
  connect(trashButton_, &QPushButton::clicked, this, &ReceivedLibraryView::askToTrash);
}

void ReceivedLibraryView::buildPathBar(QVBoxLayout* containerColumn) {
  up_ = iconButton("library.up", "chevron.up", style());
  refresh_ = iconButton("library.refresh", "arrow.clockwise", style());
  pathText_ = new TextLabel(TextStyle::caption);
  pathText_->setObjectName(QStringLiteral("library.path"));
  pathText_->setWrapping(true);
  pathText_->setSelectable(true);
  pathText_->setMaximumHeight(pathText_->fontMetrics().lineSpacing() * 2 + 4);
  auto* pathBar = new QHBoxLayout;
  pathBar->addWidget(up_);
  pathBar->addWidget(pathText_, 1);
  pathBar->addWidget(refresh_);
  containerColumn->addLayout(pathBar);
  // Up drops the last component of the browser's path and loads that parent folder from its first
  // page. With an empty path, which is the container's top, it does nothing; refreshBrowser also
  // disables the button there and while the browser is busy.
  connect(up_, &QToolButton::clicked, this, [this] {
    auto above = browser_.path();
    if (above.empty()) return;
    above.pop_back();
    browser_.load(std::move(above), 0);
  });
  // Passes no path and the current offset. Up, Browse and entering a folder pass a path and offset
  // 0 instead.
  connect(refresh_, &QToolButton::clicked, this,
          [this] { browser_.load(std::nullopt, browser_.offset()); });
}

// The listing object is owned here, while its tree widget is handed to the container column with
// stretch 1, so the list takes the height the other rows leave.
void ReceivedLibraryView::buildListing(QVBoxLayout* containerColumn) {
  listing_ = std::make_unique<ReceivedLibraryListing>(this);
  QTreeWidget* list = listing_->widget();
  containerColumn->addWidget(list, 1);
  connect(list, &QTreeWidget::itemDoubleClicked, this, &ReceivedLibraryView::enter);
  // The listing raises updating() while it sets rows or selection itself, and those signals are
  // ignored here. A selection equal to the browser's is also ignored, so show() mirroring the
  // browser never clears a preview. A real change of row records the new selection and clears the
  // preview, which belonged to the previous row.
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (listing_->updating()) return;
    auto id = listing_->selectedID();
    if (id == browser_.selected()) return;
    browser_.setSelected(std::move(id));
    browser_.clearPreview();
  });
}

// A folder's row opens it.
void ReceivedLibraryView::enter(QTreeWidgetItem* item) {
  // Looks the row's id up among the nodes of the current page. Only a directory loads, from offset
  // 0; a file row, or an id no longer on the page, does nothing. Nothing happens while the browser
  // is busy.
  if (item == nullptr || browser_.busy()) return;
  const std::string id = ReceivedLibraryListing::idOf(item);
  for (const auto& node : browser_.nodes()) {
    if (node.id() == id && node.directory) {
      browser_.load(node.components, 0);
      return;
    }
  }
}

// refreshBrowser hides this row when the folder fits on one page.
void ReceivedLibraryView::buildPageRow(QVBoxLayout* containerColumn) {
  previous_ = plainButton("library.previous");
  next_ = plainButton("library.next");
  pageRow_ = new QWidget;
  auto* pageLine = new QHBoxLayout(pageRow_);
  pageLine->setContentsMargins(0, 0, 0, 0);
  pageLine->addWidget(previous_);
  pageLine->addStretch(1);
  pageLine->addWidget(next_);
  containerColumn->addWidget(pageRow_);
  // Each button moves the offset by ReceivedBrowser::kPageSize from the current one.
  // refreshBrowser enables Previous only when the offset is above 0 and Next only when hasMore(),
  // and neither while busy.
  connect(previous_, &QPushButton::clicked, this,
          [this] { browser_.load(std::nullopt, browser_.offset() - ReceivedBrowser::kPageSize); });
  connect(next_, &QPushButton::clicked, this,
          [this] { browser_.load(std::nullopt, browser_.offset() + ReceivedBrowser::kPageSize); });
}

void ReceivedLibraryView::buildItemActions(QVBoxLayout* containerColumn) {
  browse_ = plainButton("library.browse");
  preview_ = plainButton("library.preview");
  open_ = plainButton("library.open");
  spinner_ = new QProgressBar;
  spinner_->setObjectName(QStringLiteral("library.loading"));
  // A range of 0 to 0 makes Qt draw an indeterminate busy bar; refreshBrowser shows it only while
  // the browser is busy.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumWidth(48);
  spinner_->setMaximumHeight(12);
  auto* itemActions = new QHBoxLayout;
  itemActions->addWidget(browse_);
  itemActions->addWidget(preview_);
  itemActions->addWidget(open_);
  itemActions->addStretch(1);
  itemActions->addWidget(spinner_);
  containerColumn->addLayout(itemActions);
  // Does what a double-click on a folder row does, but for the selected node. Nothing happens
  // unless that node is a directory.
  connect(browse_, &QPushButton::clicked, this, [this] {
    if (const auto node = browser_.selectedNode(); node && node->directory) {
      browser_.load(node->components, 0);
    }
  });
  // This button shows only for a file or no selection, and is enabled only when a node is selected
  // and the browser is not busy.
  connect(preview_, &QPushButton::clicked, this, [this] { browser_.previewSelection(); });
  connect(open_, &QPushButton::clicked, this, &ReceivedLibraryView::askToOpen);
}

}  // namespace velmorine::library
