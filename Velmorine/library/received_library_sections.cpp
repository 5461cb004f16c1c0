// The received library's sections, top to bottom, each with what its controls do: the header,
// the state with nothing received, and the content (the picker, the chosen container with its
// actions, path, list, pages, previews and item actions, and the error with its reconnection).

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Velmorine/library/received_library_listing.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/fitting_button_layout.h"

namespace velmorine::library {

namespace {

using workspace::TextLabel;
using workspace::TextStyle;
using workspace::TextTone;

QPushButton* plainButton(const char* name) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

QToolButton* iconButton(const char* name, const char* symbol, const QStyle* style) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIcon(workspace::symbolIcon(symbol, style));
  return button;
}

}  // namespace

void ReceivedLibraryView::buildHeader(QVBoxLayout* column) {
  title_ = new TextLabel(TextStyle::title2);
  title_->setWeight(QFont::Bold);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("library.count"));
  count_->setTextFormat(Qt::PlainText);
  workspace::applyTone(count_, TextTone::secondary);
  auto* header = new QHBoxLayout;
  header->addWidget(title_);
  header->addStretch(1);
  header->addWidget(count_);
  column->addLayout(header);
}

void ReceivedLibraryView::buildEmptyState(QVBoxLayout* column) {
  emptyState_ = new QWidget;
  auto* emptyColumn = new QVBoxLayout(emptyState_);
  empty_ = new workspace::SymbolLabel(TextStyle::body, TextTone::secondary);
  empty_->setObjectName(QStringLiteral("library.empty"));
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(empty_, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  column->addWidget(emptyState_, 1);
}

// The picker, the container and the error, in a column of their own.
void ReceivedLibraryView::buildContent(QVBoxLayout* column) {
  content_ = new QWidget;
  auto* contentColumn = new QVBoxLayout(content_);
  contentColumn_ = contentColumn;
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->setSpacing(12);
  column->addWidget(content_, 1);
}

void ReceivedLibraryView::buildPicker() {
  pickerLabel_ = new TextLabel(TextStyle::body);
  picker_ = new QComboBox;
  picker_->setObjectName(QStringLiteral("library.batch"));
  pickerLabel_->setBuddy(picker_);
  auto* pickerRow = new QHBoxLayout;
  pickerRow->addWidget(pickerLabel_);
  pickerRow->addWidget(picker_, 1);
  contentColumn_->addLayout(pickerRow);
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (rebuildingPicker_) return;
    const QString text = picker_->itemData(index).toString();
    choose(text.isEmpty() ? std::nullopt : core::Uuid::parse(text.toStdString()));
  });
}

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
  connect(up_, &QToolButton::clicked, this, [this] {
    auto above = browser_.path();
    if (above.empty()) return;
    above.pop_back();
    browser_.load(std::move(above), 0);
  });
  connect(refresh_, &QToolButton::clicked, this,
          [this] { browser_.load(std::nullopt, browser_.offset()); });
}

void ReceivedLibraryView::buildListing(QVBoxLayout* containerColumn) {
  listing_ = std::make_unique<ReceivedLibraryListing>(this);
  QTreeWidget* list = listing_->widget();
  containerColumn->addWidget(list, 1);
  connect(list, &QTreeWidget::itemDoubleClicked, this, &ReceivedLibraryView::enter);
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
  if (item == nullptr || browser_.busy()) return;
  const std::string id = ReceivedLibraryListing::idOf(item);
  for (const auto& node : browser_.nodes()) {
    if (node.id() == id && node.directory) {
      browser_.load(node.components, 0);
      return;
    }
  }
}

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
  connect(browse_, &QPushButton::clicked, this, [this] {
    if (const auto node = browser_.selectedNode(); node && node->directory) {
      browser_.load(node->components, 0);
    }
  });
  connect(preview_, &QPushButton::clicked, this, [this] { browser_.previewSelection(); });
  connect(open_, &QPushButton::clicked, this, &ReceivedLibraryView::askToOpen);
}

void ReceivedLibraryView::buildErrorSection() {
  errorSection_ = new QWidget;
  errorSection_->setObjectName(QStringLiteral("library.errorSection"));
  auto* errorColumn = new QVBoxLayout(errorSection_);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  errorText_ = new TextLabel(TextStyle::callout, TextTone::secondary);
  errorText_->setObjectName(QStringLiteral("library.error"));
  errorText_->setWrapping(true);
  reconnect_ = plainButton("library.reconnect");
  errorColumn->addWidget(errorText_);
  errorColumn->addWidget(reconnect_, 0, Qt::AlignLeft);
  contentColumn_->addWidget(errorSection_);
  // Without a container the picker stands at the top, not in the middle of an empty page.
  contentColumn_->addStretch(0);
  connect(reconnect_, &QPushButton::clicked, this, &ReceivedLibraryView::reconnect);
}

void ReceivedLibraryView::followModel() {
  connect(&environment_.model(), &workspace::WorkspaceModel::snapshotPublished, this, [this] {
    snapshotDirty_ = true;
    // A hidden library catches up when it is shown again.
    if (isVisible()) refreshFromSnapshot();
  });
  connect(&browser_, &ReceivedBrowser::changed, this, &ReceivedLibraryView::refreshBrowser);
}

}  // namespace velmorine::library
