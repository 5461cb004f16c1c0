// The received library's sections, top to bottom, each with what its controls do: the header,
// the state with nothing received, and the content: the picker, the chosen container (see
// received_library_container.cpp) and the error with its reconnection.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmorine/library/received_library_controls.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"

namespace velmorine::library {

using widgets::TextLabel;
using widgets::TextStyle;
using widgets::TextTone;

void ReceivedLibraryView::buildHeader(QVBoxLayout* column) {
  title_ = new TextLabel(TextStyle::title2);
  title_->setWeight(QFont::Bold);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("library.count"));
  count_->setTextFormat(Qt::PlainText);
  widgets::applyTone(count_, TextTone::secondary);
  auto* header = new QHBoxLayout;
  header->addWidget(title_);
  header->addStretch(1);
  header->addWidget(count_);
  column->addLayout(header);
}

void ReceivedLibraryView::buildEmptyState(QVBoxLayout* column) {
  emptyState_ = new QWidget;
  auto* emptyColumn = new QVBoxLayout(emptyState_);
  empty_ = new widgets::SymbolLabel(TextStyle::body, TextTone::secondary);
  empty_->setObjectName(QStringLiteral("library.empty"));
  // Centred by stretches beside it, not by alignment: an aligned item would be given the height
  // of its text at the column's whole width, and a text that wraps narrower would be cut.
  auto* centred = new QHBoxLayout;
  centred->addStretch(1);
  centred->addWidget(empty_);
  centred->addStretch(1);
  emptyColumn->addStretch(1);
  emptyColumn->addLayout(centred);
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
