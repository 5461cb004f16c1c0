/*
 * Builds the received library pane and keeps it in step with two sources: the workspace model's
 * snapshots, handled by refreshFromSnapshot, and the browser's changed signal, handled by
 * refreshBrowser. refreshFromSnapshot updates the language, the count and the picker, and chooses
 * between the empty state and the content. It then falls through to refreshBrowser. refreshBrowser
 * sets each control's visibility and enablement from the browser's state, calling keepFocusFrom
 * before each change so focus leaves a control first, and ends by refreshing the previews. The
 * sections are built in the order they appear, top to bottom.
 */
#include "Velmorine/library/received_library_view.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "Velmorine/library/received_library_listing.h"
#include "Velmorine/library/received_library_preview_host.h"
#include "Velmorine/library/view_formats.h"
#include "Velmorine/transfer/receive_stage.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::library {

// Subtracts 400 from the view's height and clamps the result to 96..220. A 500-pixel view gives
// 100, a 900-pixel view is capped at 220, and a 300-pixel view gets 96.
int ReceivedLibraryView::previewHeight(int viewHeight) {
  return std::min(std::max(viewHeight - 400, 96), 220);
}

ReceivedLibraryView::ReceivedLibraryView(workspace::ViewEnvironment& environment,
                                         LibraryDesktop desktop, ReceivedBrowser::Queues queues,
                                         QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      desktop_(std::move(desktop)),
      browser_(std::move(queues)) {
  // The build order matters. buildContent sets contentColumn_, which the picker, the container and
  // the error section are added to. The preview host is made after the page row and before the
  // item actions, so the previews land between them. refreshFromSnapshot comes last, once every
  // widget it touches exists.
  setObjectName(QStringLiteral("library.pane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  buildHeader(column);
  buildEmptyState(column);
  buildContent(column);
  buildPicker();
  QVBoxLayout* containerColumn = buildContainer();
  buildContainerActions(containerColumn);
  buildPathBar(containerColumn);
  buildListing(containerColumn);
  buildPageRow(containerColumn);
  previews_ = std::make_unique<ReceivedPreviewHost>(
      this, containerColumn, browser_, [this](QWidget* leaving) { keepFocusFrom(leaving, false); });
  buildItemActions(containerColumn);
  buildErrorSection();
  followModel();
  refreshFromSnapshot();
}

// Defined here, where ReceivedLibraryListing and ReceivedPreviewHost are complete types, as the
// unique_ptr members need for their deletion.
ReceivedLibraryView::~ReceivedLibraryView() = default;

QTreeWidget* ReceivedLibraryView::listing() const { return listing_->widget(); }
MediaPreview* ReceivedLibraryView::mediaPreview() const { return previews_->media(); }
QuickLookPreview* ReceivedLibraryView::quickLook() const { return previews_->quickLook(); }

// Finds the chosen id in the current snapshot's received list and returns that entry. It returns
// nullopt when nothing is chosen or the entry has gone.
std::optional<store::ReceiveIndexEntry> ReceivedLibraryView::selectedEntry() const {
  if (!entryID_) return std::nullopt;
  for (const auto& entry : environment_.model().snapshot().received) {
    if (entry.transferID == *entryID_) return entry;
  }
  return std::nullopt;
}

// The browser opens the entry only when the snapshot still holds it. The picker is then moved to
// match, with rebuildingPicker_ raised so that its signal does not call choose again. No id, or an
// id the picker lacks (findData gives -1), selects index 0, the "choose" placeholder.
void ReceivedLibraryView::choose(std::optional<core::Uuid> id) {
  entryID_ = id;
  const auto entry = selectedEntry();
  entryPresent_ = entry.has_value();
  if (entry) browser_.open(*entry);
  rebuildingPicker_ = true;
  const int index = id ? picker_->findData(QString::fromStdString(id->to_string())) : 0;
  picker_->setCurrentIndex(std::max(index, 0));
  rebuildingPicker_ = false;
  refreshBrowser();
}

void ReceivedLibraryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catches up on snapshots published while the pane was hidden, which followModel only marks as
  // dirty.
  if (snapshotDirty_) refreshFromSnapshot();
}

void ReceivedLibraryView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Nothing previewed plays or stays open behind another section.
  browser_.clearPreview();
}

void ReceivedLibraryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The preview height depends on the view's height, so every resize recomputes it.
  refreshPreview();
}

void ReceivedLibraryView::retranslate() {
  // The browser gets the locale first. The listing's sizes are then rewritten in the new language
  // without rebuilding its rows.
  browser_.setLocale(viewLocale(language_));
  title_->setText(environment_.text("library.title"));
  empty_->setContent("tray", environment_.text("library.empty"));
  pickerLabel_->setText(environment_.text("library.batch"));
  revealButton_->setText(widgets::buttonTitle(environment_.text("transfer.showFinder")));
  trashButton_->setText(widgets::buttonTitle(environment_.text("library.trash")));
  up_->setAccessibleName(environment_.text("library.up"));
  up_->setToolTip(widgets::escapedToolTip(up_->accessibleName()));
  refresh_->setAccessibleName(environment_.text("library.refresh"));
  refresh_->setToolTip(widgets::escapedToolTip(refresh_->accessibleName()));
  previous_->setText(widgets::buttonTitle(environment_.text("library.previous")));
  next_->setText(widgets::buttonTitle(environment_.text("library.next")));
  browse_->setText(widgets::buttonTitle(environment_.text("library.browse")));
  preview_->setText(widgets::buttonTitle(environment_.text("library.preview")));
  open_->setText(widgets::buttonTitle(environment_.text("library.open")));
  spinner_->setAccessibleName(environment_.text("library.loading"));
  reconnect_->setText(widgets::buttonTitle(environment_.text("library.reconnect")));
  listing_->retranslate(language_);
}

void ReceivedLibraryView::refreshFromSnapshot() {
  // Cleared first, so a snapshot published during this refresh marks the pane dirty again.
  snapshotDirty_ = false;
  const auto& received = environment_.model().snapshot().received;
  // A language change also makes the picker model relabel every entry.
  const bool languageChanged = language_ != environment_.language();
  if (languageChanged) {
    language_ = environment_.language();
    retranslate();
  }
  count_->setText(QString::number(received.size()));

  // The picker is rebuilt only when what it lists changed.
  const auto change = pickerModel_.update(environment_.model().snapshot(), languageChanged);
  // The chosen entry's presence is recounted only when the model walked the list. With
  // Change::none, the received list has the same length and ends as before, so the last answer
  // stands.
  if (change != ReceivedPickerModel::Change::none) {
    entryPresent_ = entryID_ && std::ranges::any_of(received, [&](const auto& entry) {
                      return entry.transferID == *entryID_;
                    });
  }
  // Only a rebuild repopulates the picker; Change::walked means the batches and their order are
  // unchanged.
  if (change == ReceivedPickerModel::Change::rebuild) rebuildPicker();
  emptyState_->setVisible(received.empty());
  content_->setVisible(!received.empty());
  refreshBrowser();
}

void ReceivedLibraryView::rebuildPicker() {
  rebuildingPicker_ = true;
  picker_->clear();
  // The placeholder's data is an empty string, which the picker's handler turns into
  // choose(nullopt).
  picker_->addItem(environment_.text("library.choose"), QString());
  // Built once from the peers and shared by every label, so devices with the same name can be told
  // apart.
  const workspace::SharedNames shared(environment_.model().snapshot().peers);
  for (const auto& [id, committedAt] : pickerModel_.entries()) {
    picker_->addItem(receivedBatchLabel(environment_, shared, id, committedAt, language_),
                     QString::fromStdString(id.to_string()));
  }
  // Restores the chosen entry by id. If it is gone, findData gives -1 and the placeholder is
  // selected.
  const int index = entryID_ ? picker_->findData(QString::fromStdString(entryID_->to_string())) : 0;
  picker_->setCurrentIndex(std::max(index, 0));
  rebuildingPicker_ = false;
}

// A control that is disabled, hidden or removed while it has focus passes it to the next one in
// the window, out of the library (to the sidebar, where Space opens another section): the list,
// on its current row, takes it first.
void ReceivedLibraryView::keepFocusFrom(QWidget* leaving, bool stays) {
  QTreeWidget* list = listing();
  // Returns when the control stays usable, when no control is given, or when the list cannot take
  // focus.
  if (stays || leaving == nullptr || !list->isVisible() || !list->isEnabled()) return;
  const QWidget* focused = window()->focusWidget();
  // Focus moves to the list only when the leaving control, or something inside it, holds the
  // window's focus.
  if (focused != nullptr && (focused == leaving || leaving->isAncestorOf(focused))) {
    list->setFocus(Qt::OtherFocusReason);
  }
}

void ReceivedLibraryView::refreshBrowser() {
  // The chosen entry's presence is known without a walk over the received list.
  const bool present = entryPresent_;
  container_->setVisible(present);
  // The last item in contentColumn_ is the stretch added by buildErrorSection. Without a container
  // it takes the spare height, so the picker stays at the top; with one it yields to the
  // container's stretch.
  contentColumn_->setStretch(contentColumn_->count() - 1, present ? 0 : 1);
  const bool access = browser_.access() != nullptr;
  const bool busy = browser_.busy();
  // Each keepFocusFrom comes before the matching change, because it checks focus while the control
  // still holds it.
  keepFocusFrom(revealButton_, access);
  revealButton_->setEnabled(access);
  keepFocusFrom(trashButton_, access && !busy);
  trashButton_->setEnabled(access && !busy);

  const auto& path = browser_.path();
  keepFocusFrom(up_, !path.empty() && !busy);
  up_->setEnabled(!path.empty() && !busy);
  // At the container's top the text is the entry's final name, and it stays empty when no entry is
  // present. Deeper down, the components are joined, so {"Photos", "Trip"} shows as "Photos /
  // Trip".
  if (path.empty()) {
    pathText_->setText(present && entryID_
                           ? QString::fromStdString(transfer::finalNameFor(*entryID_))
                           : QString());
  } else {
    QStringList parts;
    for (const auto& component : path) parts << QString::fromStdString(component);
    pathText_->setText(parts.join(QStringLiteral(" / ")));
  }

  // The list follows the browser's selection (which the browser clears when a page loads).
  listing_->show(browser_.nodes(), browser_.selected(), language_);

  // The row shows when this is not the first page or more pages follow; a folder that fits on one
  // page hides it.
  const bool paged = browser_.offset() > 0 || browser_.hasMore();
  keepFocusFrom(previous_, paged && browser_.offset() > 0 && !busy);
  keepFocusFrom(next_, paged && browser_.hasMore() && !busy);
  pageRow_->setVisible(paged);
  previous_->setEnabled(browser_.offset() > 0 && !busy);
  next_->setEnabled(browser_.hasMore() && !busy);

  // A selected folder shows only Browse. A file, or no selection at all, shows Preview and Open,
  // enabled only with a selection while the browser is not busy.
  const auto node = browser_.selectedNode();
  const bool folder = node && node->directory;
  const bool usable = node.has_value() && !busy;
  keepFocusFrom(browse_, folder);
  keepFocusFrom(preview_, !folder && usable);
  keepFocusFrom(open_, !folder && usable);
  browse_->setVisible(folder);
  preview_->setVisible(!folder);
  open_->setVisible(!folder);
  preview_->setEnabled(usable);
  open_->setEnabled(usable);
  spinner_->setVisible(busy);

  // The browser's error is a text key, looked up in the current language. Reconnect shows only
  // when the chosen entry is still in the snapshot.
  keepFocusFrom(errorSection_, browser_.error().has_value());
  errorSection_->setVisible(browser_.error().has_value());
  if (browser_.error()) errorText_->setText(environment_.text(*browser_.error()));
  reconnect_->setVisible(present);
  refreshPreview();
}

void ReceivedLibraryView::refreshPreview() {
  // Does nothing until the constructor has made the preview host.
  if (previews_) previews_->refresh(previewHeight(height()));
}

}  // namespace velmorine::library
