/*
 * Builds and updates the card that shows one transfer: a header, a paged list of item rows,
 * progress, errors, and the controls that the transfer's state allows. The card holds a copy of
 * the RuntimeTransfer and a shared TransferCardState, which TransferCardStates keeps per transfer
 * ID, so the page, the destination error and the paging height outlive any one card widget. Both
 * the state's changed signal and the hub drive refresh(). setTransfer() takes each new snapshot
 * and redraws only the progress when nothing but the bytes moved. Accept and Save As go through
 * the runtime and a destination chooser, and their completions act on the shared state rather than
 * on the card.
 */
#include "Velmorine/library/transfer_card.h"

#include <QDBusConnection>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

#include "Velmorine/library/name_order.h"
#include "Velmorine/library/transfer_card_hub.h"
#include "Velmorine/library/transfer_item_row.h"
#include "Velmorine/library/view_formats.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/transfer/content_url.h"
#include "Velmorine/transfer/scoped_content_access.h"
#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/file_pickers.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/desktop/file_manager.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;
using transfer::TransferState;
using widgets::TextLabel;
using widgets::TextStyle;
using widgets::TextTone;

QString byteCount(const workspace::ViewEnvironment& environment, std::uint64_t count) {
  return QString::fromStdString(text::formattedByteCount(count, environment.language()));
}

// Lowers ASCII letters only, byte by byte, whatever the C locale; other bytes, including those of
// multibyte characters, pass unchanged. refresh() uses the result to compare the transfer ID with
// each received entry's transferID text.
std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return text;
}

// Builds a horizontal strip with no margins. With the trailing stretch, the widgets keep their
// natural widths at the left. The holder has no parent until a layout adopts it.
QWidget* row(std::initializer_list<QWidget*> widgets, bool trailingStretch = true) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
  if (trailingStretch) layout->addStretch(1);
  return holder;
}

}  // namespace

// operator[] inserts an empty pointer for an unknown ID, which is then filled in. Each ID
// therefore gets one state, created on first use, and every later call from any card returns that
// same object.
std::shared_ptr<TransferCardState> TransferCardStates::stateFor(const std::string& transferID) {
  auto& state = states_[transferID];
  if (!state) state = std::make_shared<TransferCardState>();
  return state;
}

// Drops the states of transfers no longer listed. A card that still holds one of them keeps it
// alive through its shared_ptr.
void TransferCardStates::keepOnly(const std::vector<std::string>& transferIDs) {
  std::erase_if(states_, [&](const auto& entry) {
    return std::ranges::find(transferIDs, entry.first) == transferIDs.end();
  });
}

// Opens a folder picker at `start` when one is given and passes its answer to `chosen`. saveAs()
// treats an empty answer as a cancelled dialog.
DestinationChooser folderDestinationChooser() {
  return [](QWidget* parent, std::optional<std::filesystem::path> start,
            std::function<void(std::optional<std::filesystem::path>)> chosen) {
    widgets::PickerRequest request;
    request.parent = parent;
    request.objectName = QStringLiteral("transfer.chooseFolderDialog");
    request.start = std::move(start);
    widgets::pickFolder(request, std::move(chosen));
  };
}

// The file manager is asked over the session bus, and `done` receives whether it showed the item.
ItemRevealer desktopItemRevealer() {
  return [](const std::filesystem::path& item, std::function<void(bool)> done) {
    platform::revealItem(item, QDBusConnection::sessionBus(), std::move(done));
  };
}

// For an unanswered offer the count is itemCount, clamped at zero, because `items` may hold only
// its first entries; otherwise the items present are counted. With none or one item the title is
// the transfer's name; with two or more it is a counted batch title.
QString TransferCard::title(const workspace::ViewEnvironment& environment,
                            const transfer::RuntimeTransfer& transfer) {
  // An offer nobody accepted keeps only its first items; its count still names the whole batch.
  const auto count = transfer::isUnansweredOffer(transfer)
                         ? static_cast<std::size_t>(std::max<int64_t>(transfer.itemCount, 0))
                         : transfer.items.size();
  if (count < 2) return QString::fromStdString(transfer.name);
  return environment.countText("transfer.batchTitle", count);
}

// Scales the bytes done into 0…kProgressSteps. The total is raised to at least 1 so that a zero
// total cannot divide by zero, and the bytes are capped at the total so the bar never passes full.
// For 50 bytes of 200 the result is 50 × kProgressSteps / 200, a quarter of the range; zero bytes
// of a zero total give 0.
int TransferCard::progressValue(std::uint64_t bytes, std::uint64_t total) {
  const std::uint64_t whole = std::max<std::uint64_t>(total, 1);
  __extension__ typedef unsigned __int128 Wide;  // bytes × 10,000 needs more than 64 bits
  const auto done = static_cast<Wide>(std::min(bytes, whole));
  return static_cast<int>(done * kProgressSteps / whole);
}

// Builds every section once; refresh() later hides or shows each one. The card stays empty until
// showTransfer() or setTransfer() hands it a transfer. An embedded card has no insets and no width
// cap.
TransferCard::TransferCard(workspace::ViewEnvironment& environment,
                           std::shared_ptr<TransferCardState> state, bool embedded,
                           TransferCardParts parts, QWidget* parent)
    : SurfaceFrame(environment, widgets::SurfaceKind::neutral, 12, !embedded, parent),
      environment_(environment),
      state_(std::move(state)),
      embedded_(embedded),
      parts_(std::move(parts)) {
  setObjectName(QStringLiteral("transfer.card"));
  auto* column = new QVBoxLayout(this);
  const int inset = embedded_ ? 0 : 16;
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(10);
  if (!embedded_) setMaximumWidth(kGreatestWidth);

  // 1. Header.
  direction_ = new widgets::DecorativeSymbol("arrow.down.doc", TextStyle::title2);
  title_ = new TextLabel(TextStyle::headline);
  title_->setObjectName(QStringLiteral("transfer.title"));
  title_->setWrapping(true);
  title_->setSelectable(true);
  // Caps the title at two lines plus a few pixels of slack, so a long name is cut by the height
  // rather than growing the card.
  title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2 + 4);
  stateLabel_ = new TextLabel(TextStyle::callout, TextTone::secondary);
  stateLabel_->setObjectName(QStringLiteral("transfer.state"));
  // A batch held back says by what, in more than a word.
  stateLabel_->setWrapping(true);
  auto* heading = new QWidget;
  auto* headingColumn = new QVBoxLayout(heading);
  headingColumn->setContentsMargins(0, 0, 0, 0);
  headingColumn->setSpacing(4);
  headingColumn->addWidget(title_);
  headingColumn->addWidget(stateLabel_);
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->addWidget(direction_, 0, Qt::AlignTop);
  headerRow->addWidget(heading, 1, Qt::AlignTop);
  column->addWidget(header);

  // 2. Items and their pages.
  items_ = new QWidget;
  itemColumn_ = new QVBoxLayout(items_);
  itemColumn_->setContentsMargins(0, 0, 0, 0);
  itemColumn_->setSpacing(10);
  previous_ = makeButton("transfer.previous");
  next_ = makeButton("transfer.next");
  position_ = new TextLabel(TextStyle::caption);
  position_->setObjectName(QStringLiteral("transfer.position"));
  position_->setAlignment(Qt::AlignCenter);
  // Above the items, so that Previous and Next stay where they are as the user pages, also onto
  // a last page shorter than the others.
  paging_ = row({previous_, position_, next_});
  itemColumn_->addWidget(paging_);
  // Below the rows: an offer that ended unanswered keeps only its first items, and says how many
  // more it held rather than passing for the whole batch.
  notKept_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  notKept_->setObjectName(QStringLiteral("transfer.itemsNotKept"));
  notKept_->setWrapping(true);
  itemColumn_->addWidget(notKept_);
  column->addWidget(items_);
  // The page itself lives in the shared state, so turning it redraws the card through the state's
  // changed signal.
  connect(previous_, &QPushButton::clicked, this, [this] { turnPage(-1); });
  connect(next_, &QPushButton::clicked, this, [this] { turnPage(1); });

  // 3, 4. Progress and bytes.
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("transfer.progress"));
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  column->addWidget(progress_);
  byteText_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  byteText_->setObjectName(QStringLiteral("transfer.bytes"));
  {
    // A monospace hint keeps the byte count's digits from shifting in width as they change.
    QFont digits = byteText_->font();
    digits.setStyleHint(QFont::Monospace);
    byteText_->setFont(digits);
  }
  column->addWidget(byteText_);

  // 5. Error.
  error_ = new widgets::SymbolLabel(TextStyle::caption);
  error_->setObjectName(QStringLiteral("transfer.error"));
  error_->label()->setWrapping(true);
  column->addWidget(error_);

  // 6. Controls.
  decision_ = new QWidget;
  auto* decisionColumn = new QVBoxLayout(decision_);
  decisionColumn->setContentsMargins(0, 0, 0, 0);
  destinationError_ = new widgets::SymbolLabel(TextStyle::caption);
  destinationError_->setObjectName(QStringLiteral("transfer.destinationError"));
  destinationError_->label()->setWrapping(true);
  accept_ = makeButton("transfer.accept");
  widgets::useMainActionStyle(accept_);
  reject_ = makeButton("transfer.reject");
  saveAs_ = makeButton("transfer.saveAs");
  defaultDestination_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  defaultDestination_->setWrapping(true);
  decisionColumn->addWidget(destinationError_);
  decisionColumn->addWidget(row({accept_, reject_, saveAs_}));
  decisionColumn->addWidget(defaultDestination_);
  column->addWidget(decision_);
  connect(accept_, &QPushButton::clicked, this, &TransferCard::accept);
  connect(saveAs_, &QPushButton::clicked, this, &TransferCard::saveAs);
  connect(reject_, &QPushButton::clicked, this, [this] {
    environment_.model().runtime().declineTransfer(runtime::TransferID(transfer_.id));
  });

  retry_ = makeButton("transfer.retryQueued");
  retryCancel_ = makeButton("transfer.cancel");
  retryRow_ = row({retry_, retryCancel_});
  column->addWidget(retryRow_);
  cancel_ = makeButton("transfer.cancel");
  column->addWidget(row({cancel_}));
  connect(retry_, &QPushButton::clicked, this, [this] {
    environment_.model().runtime().retryTransfer(runtime::TransferID(transfer_.id));
  });
  // Both Cancel buttons cancel in the same way; refresh() decides which of them shows, depending
  // on whether Retry is offered.
  for (QPushButton* button : {retryCancel_, cancel_}) {
    connect(button, &QPushButton::clicked, this, [this] {
      environment_.model().runtime().cancelTransfer(runtime::TransferID(transfer_.id));
    });
  }

  // 7, 8. Confirmation help and reveal.
  confirmationHelp_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  confirmationHelp_->setWrapping(true);
  column->addWidget(confirmationHelp_);
  revealButton_ = makeButton("transfer.showFinder");
  column->addWidget(row({revealButton_}));
  connect(revealButton_, &QPushButton::clicked, this, [this] {
    // The location is a URL string from the runtime, so it is parsed again here. A URL that is not
    // a file, or a card with no revealer, does nothing.
    if (!transfer_.location) return;
    const auto url = transfer::ContentUrl::parse(*transfer_.location);
    if (!url || !url->isFile() || !parts_.reveal) return;
    // Checked just before it is handed over: a received item that became a link is not shown.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(url->path(), error);
    if (error || std::filesystem::is_symlink(status) || !std::filesystem::exists(status)) return;
    // The QPointer lets the completion skip the alert when the card was destroyed before the file
    // manager answered.
    parts_.reveal(url->path(), [self = QPointer<TransferCard>(this)](bool shown) {
      if (self && !shown) self->alertRevealFailed();
    });
  });

  // The connection is kept so that showTransfer() can disconnect it when the card is handed
  // another transfer's state.
  stateConnection_ =
      connect(state_.get(), &TransferCardState::changed, this, &TransferCard::refresh);
  // The host hands the transfer over itself; of the rest of the snapshot only the language, and
  // for a received batch its container, change what the card shows. The hub follows those for
  // every card of the model at once.
  hub_ = &TransferCardHub::of(environment_.model());
  hub_->add(this);
}

TransferCard::~TransferCard() {
  if (hub_) hub_->remove(this);
}

// Runs on snapshot changes and refreshes only when something the card depends on has moved: the
// language, a received batch still waiting for its container to appear, or the held-back status of
// a queued outgoing transfer. Before any transfer has been shown there is nothing to redraw.
void TransferCard::followSnapshot() {
  if (!hasTransfer_) return;
  if (environment_.language() != language_ || (!received_ && awaitsContainer()) ||
      heldBack() != heldBack_) {
    refresh();
  }
}

bool TransferCard::queued() const {
  return transfer_.outgoing && transfer_.state == TransferState::queued;
}

// A transfer is held back only when it is queued and the hub reports it as waiting; a card without
// a hub never shows it as held back.
bool TransferCard::heldBack() const { return queued() && hub_ && hub_->heldBack(transfer_.id); }

// open() returns at once. OK is both the default and the escape button, so Return and Escape each
// dismiss the alert.
void TransferCard::alertRevealFailed() {
  auto* alert =
      widgets::newAlert(this, QStringLiteral("transfer.revealFailedAlert"), QMessageBox::Warning);
  alert->setText(environment_.text("library.revealFailed"));
  auto* ok = alert->addButton(widgets::buttonTitle(environment_.text("action.ok")),
                              QMessageBox::AcceptRole);
  alert->setDefaultButton(ok);
  alert->setEscapeButton(ok);
  alert->open();
}

// Auto-default is off, so the button does not become the default when it takes focus, and Return
// is not routed to it.
QPushButton* TransferCard::makeButton(const char* objectName) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(objectName));
  button->setAutoDefault(false);
  return button;
}

namespace {

// Every field but the bytes done, compared without a copy.
bool sameButBytes(const transfer::RuntimeTransfer& a, const transfer::RuntimeTransfer& b) {
  // A field not compared here never causes a full refresh on its own change; setTransfer() then
  // redraws only the progress.
  return a.id == b.id && a.state == b.state && a.totalBytes == b.totalBytes &&
         a.outgoing == b.outgoing && a.name == b.name && a.contact == b.contact &&
         a.error == b.error && a.location == b.location && a.itemCount == b.itemCount &&
         a.createdAt == b.createdAt && a.canRetryQueued == b.canRetryQueued && a.items == b.items;
}

}  // namespace

// With the same state this is an ordinary update. Otherwise the state connection is swapped and a
// full refresh always runs, skipping the bytes-only shortcut, because the page and destination
// error now come from a different state.
void TransferCard::showTransfer(const transfer::RuntimeTransfer& transfer,
                                std::shared_ptr<TransferCardState> state) {
  if (state == state_) {
    setTransfer(transfer);
    return;
  }
  disconnect(stateConnection_);
  state_ = std::move(state);
  stateConnection_ =
      connect(state_.get(), &TransferCardState::changed, this, &TransferCard::refresh);
  transfer_ = transfer;
  hasTransfer_ = true;
  refresh();
}

// There are three cases: nothing changed returns at once; only the bytes changed updates the
// progress and byte text; anything else refreshes the whole card. hasTransfer_ guards the first
// call, when transfer_ holds no real transfer to compare against.
void TransferCard::setTransfer(const transfer::RuntimeTransfer& transfer) {
  const bool same = hasTransfer_ && sameButBytes(transfer, transfer_);
  if (same && transfer.bytes == transfer_.bytes) return;
  transfer_ = transfer;
  hasTransfer_ = true;
  if (same) {
    refreshProgress();
  } else {
    refresh();
  }
}

void TransferCard::refreshProgress() {
  progress_->setValue(progressValue(transfer_.bytes, transfer_.totalBytes));
  const QString bytes = QStringLiteral("%1 / %2").arg(
      byteCount(environment_, transfer_.bytes), byteCount(environment_, transfer_.totalBytes));
  // A label of fixed size changes its text without laying out the list it stands in again; it
  // grows (and lays out once) only when a text needs more room.
  const QFontMetrics metrics = byteText_->fontMetrics();
  // The width includes two pixels of slack. When the new text needs more than the current width,
  // or the width is not fixed yet, the label is fixed at the needed width plus six average
  // characters, so the next several counts fit without another layout pass.
  const int needed = metrics.horizontalAdvance(bytes) + 2;
  byteText_->setText(bytes);
  if (needed > byteText_->maximumWidth() ||
      byteText_->minimumWidth() != byteText_->maximumWidth()) {
    // As high as the label asks for its line, so that no descender is cut.
    byteText_->setFixedSize(needed + metrics.averageCharWidth() * 6,
                            std::max(metrics.height(), byteText_->minimumSizeHint().height()));
  }
  progress_->setAccessibleName(environment_.text("transfer.progress") + QStringLiteral(": ") +
                               QString::fromStdString(transfer_.name));
  progress_->setAccessibleDescription(bytes);
}

// Runs at the start of every refresh(), so a change of language reaches all button titles.
void TransferCard::retranslate() {
  previous_->setText(widgets::buttonTitle(environment_.text("library.previous")));
  next_->setText(widgets::buttonTitle(environment_.text("library.next")));
  accept_->setText(widgets::buttonTitle(environment_.text("transfer.accept")));
  reject_->setText(widgets::buttonTitle(environment_.text("transfer.reject")));
  saveAs_->setText(widgets::buttonTitle(environment_.text("transfer.saveAs")));
  defaultDestination_->setText(environment_.text("transfer.defaultDestination"));
  retry_->setText(widgets::buttonTitle(environment_.text("transfer.retryQueued")));
  retryCancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  cancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  confirmationHelp_->setText(environment_.text("transfer.confirmationHelp"));
  revealButton_->setText(widgets::buttonTitle(environment_.text("transfer.showFinder")));
}

// A committed incoming transfer with items expects an entry in the snapshot's received list. While
// that entry is missing, the hub counts the card among those that wait for a container.
bool TransferCard::awaitsContainer() const {
  return !transfer_.outgoing && transfer_.state == TransferState::committed &&
         !transfer_.items.empty();
}

// Rebuilds every part from transfer_, state_ and the snapshot. It records the language and
// held-back status it drew with, which followSnapshot() compares against to decide whether to run
// again.
void TransferCard::refresh() {
  language_ = environment_.language();
  retranslate();
  const auto state = transfer_.state;
  direction_->setSymbol(transfer_.outgoing ? "arrow.up.doc" : "arrow.down.doc");
  title_->setText(title(environment_, transfer_));
  heldBack_ = heldBack();
  stateLabel_->setText(
      environment_.text(heldBack_ ? "transfer.waitsForEarlier"
                                  : "transfer.state." + std::string(transfer::rawValue(state))));

  // When no received entry matches the lowered ID, received_ stays empty and the rows are given
  // none.
  received_.reset();
  const std::string id = lowered(transfer_.id);
  for (const auto& entry : environment_.model().snapshot().received) {
    if (entry.transferID.to_string() == id) {
      received_ = entry;
      break;
    }
  }
  refreshRows();
  if (hub_) {
    // The hub is told after the lookup, so the card leaves the hub's awaiting set once its entry
    // has appeared.
    hub_->setAwaiting(this, !received_ && awaitsContainer());
    hub_->setQueued(this, queued());
  }

  progress_->setVisible(state == TransferState::transferring ||
                        state == TransferState::awaitingCommit);
  refreshProgress();

  error_->setVisible(transfer_.error.has_value());
  if (transfer_.error)
    error_->setContent("exclamationmark.triangle", environment_.text(*transfer_.error));

  const bool pending = state == TransferState::pending;
  // Retry is never offered while the offer is pending, and a missing flag counts as false.
  const bool retryable = !pending && transfer_.canRetryQueued.value_or(false);
  decision_->setVisible(pending);
  retryRow_->setVisible(retryable);
  // Cancel shows only for a transfer that is neither pending, retryable nor ended, and the row
  // that holds it is hidden along with it.
  cancel_->parentWidget()->setVisible(!pending && !retryable && !transfer::isEnded(state));
  if (pending) {
    destinationError_->setVisible(state_->destinationError.has_value());
    if (const auto failure = state_->destinationError) {
      // The access case has its own destination message; every other case appends its raw value to
      // the "transfer.error." key.
      const std::string key = *failure == ContentFailure::Case::access
                                  ? std::string("transfer.error.destinationAccess")
                                  : "transfer.error." + std::string(transfer::rawValue(*failure));
      destinationError_->setContent("exclamationmark.triangle", environment_.text(key));
    }
    // While a chooser is open the three decision buttons are disabled, matching the early return
    // in accept() and saveAs().
    for (QPushButton* button : {accept_, reject_, saveAs_}) button->setEnabled(!state_->choosing);
  }
  confirmationHelp_->setVisible(state == TransferState::awaitingCommit ||
                                state == TransferState::unconfirmed);
  revealButton_->parentWidget()->setVisible(state == TransferState::committed &&
                                            !transfer_.outgoing && transfer_.location.has_value());
}

// The order is cached along with the items and the language it was computed for, because the
// locale's collation decides it. It holds indexes into transfer_.items, and the size check keeps a
// stale order from indexing past a shorter list.
const std::vector<std::size_t>& TransferCard::itemOrder() {
  if (orderedItems_ == transfer_.items && orderedLanguage_ == language_ &&
      itemOrder_.size() == transfer_.items.size()) {
    return itemOrder_;
  }
  // Listed as a file manager lists a folder, whatever order the manifest gave: the sender's and
  // the receiver's cards read alike.
  std::vector<TreePath> paths;
  paths.reserve(transfer_.items.size());
  for (const auto& item : transfer_.items) paths.push_back({item.entry.path, item.entry.directory});
  itemOrder_ = treeOrder(paths, viewLocale(language_));
  orderedItems_ = transfer_.items;
  orderedLanguage_ = language_;
  return itemOrder_;
}

int TransferCard::shownPage() const {
  // A page past the last (fewer items now, as when an offer ends and keeps only its first ones)
  // would show no rows and, with one page left, no Previous to lead back: the last one shows.
  const auto count = static_cast<int>(transfer_.items.size());
  // The last page is (n − 1) / kItemsPerPage, and the max keeps it at 0 for zero items. For pages
  // of 10 items, say, 25 items give a last page of 2, so a stored page of 5 shows page 2.
  return std::min(state_->itemPage, std::max(0, (count - 1) / kItemsPerPage));
}

void TransferCard::refreshRows() {
  const auto count = static_cast<int>(transfer_.items.size());
  // Only an unanswered offer can hold fewer items than its itemCount; the difference is shown
  // under the rows.
  const int64_t notKept =
      transfer::isUnansweredOffer(transfer_) ? transfer_.itemCount - int64_t{count} : 0;
  items_->setVisible(count > 0 || notKept > 0);
  const int shown = shownPage();
  const int first = shown * kItemsPerPage;
  const int last = std::min(first + kItemsPerPage, count);
  const std::vector<std::size_t>& order = itemOrder();
  std::vector<const transfer::TransferDisplayItem*> page;
  for (int i = first; i < last; ++i) {
    page.push_back(&transfer_.items[order[static_cast<std::size_t>(i)]]);
  }

  // When the page shows the same paths in the same order, the existing row widgets are updated in
  // place. Otherwise all rows are deleted and made anew.
  const bool samePaths =
      page.size() == rows_.size() &&
      std::ranges::equal(page, rows_, [](const auto* item, const TransferItemRow* row) {
        return item->entry.path == row->item().entry.path;
      });
  if (samePaths) {
    for (std::size_t i = 0; i < page.size(); ++i) rows_[i]->update(*page[i], transfer_, received_);
  } else {
    for (TransferItemRow* old : rows_) delete old;
    rows_.clear();
    for (std::size_t i = 0; i < page.size(); ++i) {
      auto* made = new TransferItemRow(environment_, *page[i], transfer_, received_);
      // Index i + 1 places each row after paging_, the column's first widget, and ahead of
      // notKept_.
      itemColumn_->insertWidget(static_cast<int>(i) + 1, made);
      rows_.push_back(made);
    }
  }
  // Every row is retranslated, reused ones included, because refresh() may be running for a
  // language change.
  for (TransferItemRow* made : rows_) made->retranslate();

  notKept_->setVisible(notKept > 0);
  if (notKept > 0) {
    notKept_->setText(
        environment_.countText("transfer.itemsNotKept", static_cast<std::uint64_t>(notKept)));
  }

  paging_->setVisible(count > kItemsPerPage);
  // While the user pages, a page shorter than the tallest shown leaves its room below its rows.
  const bool paged = count > kItemsPerPage && state_->pagedWidth == items_->width();
  items_->setMinimumHeight(paged ? state_->pagedHeight : 0);
  // Top alignment puts the spare room of a shorter page below its rows rather than between them.
  itemColumn_->setAlignment(paged ? Qt::AlignTop : Qt::Alignment());
  if (count > kItemsPerPage) {
    // As wide as its widest text, so that Next stays where it is on every page.
    const QString widest = QStringLiteral("%1\u2013%1 / %1").arg(count);
    position_->setMinimumWidth(position_->fontMetrics().horizontalAdvance(widest));
    previous_->setEnabled(shown > 0);
    // Next stays enabled while items remain beyond this page. With 25 items and pages of 10, page
    // 2 reaches 30, which is not below 25, so Next is off.
    next_->setEnabled((shown + 1) * kItemsPerPage < count);
    position_->setText(QStringLiteral("%1\u2013%2 / %3")
                           .arg(first + 1)
                           .arg(std::min((shown + 1) * kItemsPerPage, count))
                           .arg(count));
  }
}

// Before changing page, records the tallest height the items have had at the current width, and
// starts afresh when the width differs; refreshRows() holds the card at that height. The new page
// counts from the shown page rather than the stored one and is clamped at 0, so a stored page past
// the end steps back from the last real page.
void TransferCard::turnPage(int step) {
  // The card keeps its height, and the list that holds it keeps its place, also at the end of a
  // conversation that follows its newest items: Previous and Next stay under the pointer.
  if (state_->pagedWidth != items_->width()) {
    state_->pagedWidth = items_->width();
    state_->pagedHeight = 0;
  }
  state_->pagedHeight = std::max(state_->pagedHeight, items_->height());
  state_->itemPage = std::max(0, shownPage() + step);
  state_->announce();
  widgets::ItemColumn::keepInPlace(this);
}

// `choosing` stops a second chooser from opening while one is open, and the announce disables the
// decision buttons. On success the runtime's answer clears any earlier destination error and
// accepts the transfer into that folder; on failure its error case is stored for refresh() to
// show. The transfer ID is copied into the completion, not read from the card later.
void TransferCard::accept() {
  if (state_->choosing) return;
  state_->choosing = true;
  state_->announce();
  // The completion acts on the transfer and its state, whichever card shows them by then.
  QPointer<workspace::WorkspaceModel> model(&environment_.model());
  environment_.model().runtime().openReceivedFolder(
      [model, state = state_, id = transfer_.id](auto folder) {
        state->choosing = false;
        if (folder) {
          state->destinationError.reset();
          // The model may be gone by the time the folder arrives. The state is still updated,
          // because the completion holds its own shared pointer to it.
          if (model) model->runtime().acceptTransfer(runtime::TransferID(id), *folder);
        } else {
          state->destinationError = folder.error();
        }
        state->announce();
      });
}

// Starts the picker at the saved destination when its bookmark resolves and is not stale. The
// scoped access to that folder is captured by the completion and lasts as long as the completion
// does. A bookmark error leaves `start` empty. A cancelled picker only clears `choosing`; unlike
// accept(), it stores no destination error.
void TransferCard::saveAs() {
  if (state_->choosing) return;
  state_->choosing = true;
  state_->announce();
  std::optional<std::filesystem::path> start;
  std::shared_ptr<transfer::ScopedContentAccess> access;
  if (const auto& bookmark = environment_.model().snapshot().preferences.destinationBookmark) {
    try {
      const auto resolved = platform::resolve_bookmark(*bookmark);
      if (!resolved.stale) {
        const auto url = transfer::ContentUrl::file(resolved.path, true);
        access = transfer::ScopedContentAccess::start(url);
        start = resolved.path;
      }
    } catch (const platform::BookmarkDataError&) {
      // The dialog opens at its default place; nothing is reported.
    } catch (const std::system_error&) {
    }
  }
  QPointer<workspace::WorkspaceModel> model(&environment_.model());
  parts_.chooseDestination(this, start,
                           [model, state = state_, id = transfer_.id,
                            access](std::optional<std::filesystem::path> folder) {
                             state->choosing = false;
                             if (folder) {
                               state->destinationError.reset();
                               if (model)
                                 model->runtime().acceptTransfer(runtime::TransferID(id), *folder);
                             }
                             state->announce();
                           });
}

}  // namespace velmorine::library
