/*
 * Shows every transfer of the workspace snapshot as a list of rows, refreshed on each published
 * snapshot, on the active-only toggle and around cleanups. refresh first tries showInPlace, which
 * checks each transfer against the places remembered from the previous pass and redraws only the
 * rows whose values changed. Failing that, it orders the transfers with visibleTransfers, reuses
 * rows by transfer id, creates or deletes the rest, and reorders the layout only when the order
 * differs; rememberPlaces then records the result for the next comparison. Clearing goes through
 * the runtime's hideEndedTransfers, and cleanupBusy_ keeps the clear button disabled until the
 * callback arrives.
 */
#include "Velmorine/library/transfer_overview.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>

#include "Velmorine/library/view_formats.h"
#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::library {

namespace {

using widgets::TextLabel;
using widgets::TextStyle;
using widgets::TextTone;

}  // namespace

// The snapshot's dismissed set is searched by this key; for example contact id c1 and transfer t9
// give "c1:t9".
std::string TransferOverview::dismissalKey(const transfer::RuntimeTransfer& transfer) {
  return transfer.contact.id() + ":" + transfer.id;
}

std::vector<const transfer::RuntimeTransfer*> TransferOverview::visibleTransfers(
    const runtime::RuntimeSnapshot& snapshot, bool activeOnly) {
  // Sorted by small keys, the snapshot position breaking ties, so that equal dates keep their
  // order without a stable sort's buffer.
  struct Key {
    // Running transfers sort ahead of ended ones.
    bool ended;
    // The creation time as a double; larger values sort first.
    double createdAt;
    // The index into snapshot.transfers, used as the last tie-break and to find the transfer again
    // after sorting.
    std::uint32_t position;
  };
  std::vector<Key> keys;
  keys.reserve(snapshot.transfers.size());
  // When nothing is dismissed, building a key string for each ended transfer is skipped.
  const bool anyHidden = !snapshot.dismissedTransfers.empty();
  for (std::size_t i = 0; i < snapshot.transfers.size(); ++i) {
    const auto& transfer = snapshot.transfers[i];
    const bool ended = transfer::isEnded(transfer.state);
    // Only ended transfers can be hidden: a running transfer stays listed even if its key is in
    // the dismissed set.
    if (ended && anyHidden && snapshot.dismissedTransfers.contains(dismissalKey(transfer)))
      continue;
    if (activeOnly && ended) continue;
    keys.push_back(
        {ended, transfer.createdAt.timeIntervalSinceReferenceDate, static_cast<std::uint32_t>(i)});
  }
  // Example: A running at 5, B ended at 9 and C running at 7, in snapshot order A, B, C, sort to
  // C, A, B. Two running transfers both dated 7 keep their snapshot order.
  std::ranges::sort(keys, [](const Key& a, const Key& b) {
    if (a.ended != b.ended) return !a.ended;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.position < b.position;
  });
  std::vector<const transfer::RuntimeTransfer*> visible;
  visible.reserve(keys.size());
  for (const Key& key : keys) visible.push_back(&snapshot.transfers[key.position]);
  return visible;
}

bool TransferOverview::clearable(const runtime::RuntimeSnapshot& snapshot) {
  // Unlike visibleTransfers, this ignores the active-only toggle, so the clear button stays
  // enabled while ended transfers are filtered out of the list.
  return std::ranges::any_of(snapshot.transfers, [&](const auto& transfer) {
    return transfer::isEnded(transfer.state) &&
           !snapshot.dismissedTransfers.contains(dismissalKey(transfer));
  });
}

TransferOverview::TransferOverview(workspace::ViewEnvironment& environment, TransferCardParts parts,
                                   QWidget* parent)
    : QWidget(parent), environment_(environment), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("transfers.pane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  title_ = new TextLabel(TextStyle::title2);
  title_->setWeight(QFont::Bold);
  activeToggle_ = new QCheckBox;
  activeToggle_->setObjectName(QStringLiteral("transfers.activeOnly"));
  clear_ = new QPushButton;
  clear_->setObjectName(QStringLiteral("transfers.clear"));
  clear_->setAutoDefault(false);
  auto* header = new QHBoxLayout;
  header->addWidget(title_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(activeToggle_, 0, Qt::AlignVCenter);
  header->addWidget(clear_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  // The toggle works through refresh, where showInPlace declines because the remembered activeOnly
  // no longer matches.
  connect(activeToggle_, &QCheckBox::toggled, this, [this](bool on) {
    activeOnly_ = on;
    refresh();
  });
  connect(clear_, &QPushButton::clicked, this, &TransferOverview::confirmClear);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("transfers.list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* frame = new QWidget;
  auto* frameRow = new QHBoxLayout(frame);
  frameRow->setContentsMargins(0, 0, 0, 0);
  list_ = new QWidget;
  list_->setMaximumWidth(kGreatestListWidth);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(12);
  empty_ = new TextLabel(TextStyle::body, TextTone::secondary);
  empty_->setObjectName(QStringLiteral("transfers.empty"));
  empty_->setContentsMargins(0, 40, 0, 0);
  listColumn_->addWidget(empty_);
  // Rows are inserted at indices counted from 0, so they come before the empty label and this
  // stretch, which keeps them at the top.
  listColumn_->addStretch(1);
  frameRow->addWidget(list_, 1);
  frameRow->addStretch(0);  // beyond its greatest width the list stays at the leading edge
  scroll->setWidget(frame);
  column->addWidget(scroll, 1);

  // Each published snapshot triggers refresh; the direct call shows the snapshot that is already
  // there.
  connect(&environment_.model(), &workspace::WorkspaceModel::snapshotPublished, this,
          &TransferOverview::refresh);
  refresh();
}

TransferOverview::~TransferOverview() = default;

std::vector<TransferOverviewRow*> TransferOverview::rows() const { return order_; }

TransferOverviewRow* TransferOverview::row(const std::string& transferID) const {
  const auto found = rows_.find(transferID);
  return found == rows_.end() ? nullptr : found->second;
}

void TransferOverview::retranslate() {
  title_->setText(environment_.text("transfers.title"));
  activeToggle_->setText(environment_.text("transfers.activeOnly"));
  clear_->setText(widgets::buttonTitle(environment_.text("transfer.clearRecords")));
  empty_->setText(environment_.text("transfers.empty"));
}

void TransferOverview::refresh() {
  const auto& snapshot = environment_.model().snapshot();
  // A language change skips showInPlace and passes retranslate to every row, so dates and state
  // names are redrawn even for unchanged transfers.
  const bool languageChanged = language_ != environment_.language();
  if (languageChanged) {
    language_ = environment_.language();
    retranslate();
  }
  // Worked out on every refresh, including those from clearEnded and finishCleanup, so the button
  // stays disabled while a cleanup is pending.
  clear_->setEnabled(clearable(snapshot) && !cleanupBusy_);

  if (!languageChanged && showInPlace(snapshot)) return;

  const auto visible = visibleTransfers(snapshot, activeOnly_);
  // Each peer's label is made once per snapshot, not once per row.
  peerLabels_.clear();
  // Labels are rebuilt only on this full pass; showInPlace reuses them because it runs only while
  // the peers are unchanged. For a contact listed twice, the first listing's label wins.
  const workspace::SharedNames shared(snapshot.peers);
  for (const auto& peer : snapshot.peers) {
    if (peerLabels_.contains(peer.contact)) continue;
    QString label = workspace::peerName(peer, environment_);
    if (const auto line = workspace::disambiguationLine(peer, shared, environment_)) {
      label += QLatin1Char('\n') + *line;
    }
    peerLabels_.emplace(peer.contact, std::move(label));
  }
  const QString otherDevice = environment_.text("transfer.otherDevice");
  // A transfer whose contact is not among the current peers gets the generic other-device text.
  auto peerNameOf = [&](const transfer::RuntimeTransfer& transfer) -> const QString& {
    const auto found = peerLabels_.find(transfer.contact);
    return found == peerLabels_.end() ? otherDevice : found->second;
  };

  // The usual snapshot lists the same transfers in the same order: each row takes its value.
  const bool sameOrder =
      visible.size() == order_.size() &&
      std::ranges::equal(visible, order_, [](const auto* transfer, const auto* shown) {
        return transfer->id == shown->card()->transfer().id;
      });
  // The same ids in the same positions: no row is created, deleted or moved, and each show returns
  // early when its value and label are unchanged.
  if (sameOrder) {
    for (std::size_t i = 0; i < visible.size(); ++i) {
      order_[i]->show(*visible[i], peerNameOf(*visible[i]), languageChanged);
    }
    empty_->setVisible(order_.empty());
    rememberPlaces(snapshot, visible, order_);
    return;
  }

  std::vector<TransferOverviewRow*> order;
  order.reserve(visible.size());
  std::map<std::string, TransferOverviewRow*> kept;
  for (const auto* transfer : visible) {
    // The reference into kept is filled in place, so a second listing of the same id finds the row
    // already set.
    TransferOverviewRow*& made = kept[transfer->id];
    if (made != nullptr) continue;  // an identifier listed twice shows once
    if (auto found = rows_.find(transfer->id); found != rows_.end()) {
      made = found->second;
      // Erasing reused rows leaves in rows_ only those whose transfers disappeared, and these are
      // deleted below.
      rows_.erase(found);
    } else {
      // A new row gets its card state from states_ by transfer id, and its remove menu clears just
      // this transfer through clearOne.
      made = new TransferOverviewRow(environment_, states_.stateFor(transfer->id), parts_, list_);
      connect(made, &TransferOverviewRow::removeRequested, this, &TransferOverview::clearOne);
    }
    made->show(*transfer, peerNameOf(*transfer), languageChanged);
    order.push_back(made);
  }
  for (auto& [id, gone] : rows_) delete gone;
  rows_ = std::move(kept);

  // The layout is touched only when the order changed.
  if (order != order_) {
    // All old rows are taken out before reinserting, so each insert index counts only the rows
    // already placed.
    for (auto* shown : order_) listColumn_->removeWidget(shown);
    for (std::size_t i = 0; i < order.size(); ++i) {
      listColumn_->insertWidget(static_cast<int>(i), order[i]);
    }
    order_ = std::move(order);
    std::vector<std::string> ids;
    for (const auto& [id, kept_row] : rows_) ids.push_back(id);
    // Card states are pruned only when the order changed; with an equal order the set of ids shown
    // is the same.
    states_.keepOnly(ids);
  }
  empty_->setVisible(order_.empty());
  rememberPlaces(snapshot, visible, order_);
}

void TransferOverview::rememberPlaces(const runtime::RuntimeSnapshot& snapshot,
                                      const std::vector<const transfer::RuntimeTransfer*>& visible,
                                      const std::vector<TransferOverviewRow*>& rows) {
  Places remembered;
  remembered.activeOnly = activeOnly_;
  remembered.dismissed = snapshot.dismissedTransfers;
  remembered.peers.reserve(snapshot.peers.size());
  for (const auto& peer : snapshot.peers) {
    remembered.peers.push_back(
        {peer.contact, peer.name, peer.platform, workspace::contactKeyFingerprint(peer)});
  }
  remembered.places.resize(snapshot.transfers.size());
  // Stamps are used only when the runtime gives one per transfer. Otherwise every place gets 0,
  // which showInPlace treats as unknown and compares by value.
  const bool stamped = snapshot.transferStamps.size() == snapshot.transfers.size();
  for (std::size_t i = 0; i < snapshot.transfers.size(); ++i) {
    const auto& transfer = snapshot.transfers[i];
    auto& place = remembered.places[i];
    place.stamp = stamped ? snapshot.transferStamps[i] : 0;
    place.ended = transfer::isEnded(transfer.state);
    place.createdAt = transfer.createdAt.timeIntervalSinceReferenceDate;
    place.id = transfer.id;
  }
  // A row shows the first listing of its identifier in the visible order; that place keeps the
  // row, whose transfer carries the identifier.
  std::size_t next = 0;
  // Visible and rows share one order, so a single pass pairs them. With visible ids x, y, y, z and
  // rows for x, y, z, the first y gets the row, while the second y keeps its id and no row.
  for (const auto* transfer : visible) {
    if (next == rows.size()) break;
    if (rows[next]->transfer().id != transfer->id) continue;
    // The pointers in visible point into this snapshot's vector, so the difference is the
    // transfer's snapshot index.
    auto& place = remembered.places[static_cast<std::size_t>(transfer - snapshot.transfers.data())];
    place.row = rows[next++];
    place.id.clear();
  }
  places_ = std::move(remembered);
}

bool TransferOverview::showInPlace(const runtime::RuntimeSnapshot& snapshot) {
  // A change of filter, count, dismissals or anything a peer label depends on can move or relabel
  // rows, so a full refresh follows.
  if (!places_ || places_->activeOnly != activeOnly_ ||
      places_->places.size() != snapshot.transfers.size() ||
      places_->dismissed != snapshot.dismissedTransfers ||
      !std::ranges::equal(snapshot.peers, places_->peers,
                          [](const runtime::RuntimePeer& peer, const PeerShown& known) {
                            return peer.contact == known.contact && peer.name == known.name &&
                                   peer.platform == known.platform &&
                                   workspace::contactKeyFingerprint(peer) == known.keyFingerprint;
                          })) {
    return false;
  }
  // The place of a transfer follows from its identifier, whether it ended and its date; with
  // those unchanged for every transfer the order is the same. A transfer whose stamp is the one
  // shown costs a comparison of the stamps, one equal to the value its row shows a comparison of
  // the values.
  const bool stamped = snapshot.transferStamps.size() == snapshot.transfers.size();
  std::vector<std::pair<TransferOverviewRow*, const transfer::RuntimeTransfer*>> changed;
  std::vector<std::pair<std::size_t, std::uint64_t>> restamped;
  for (std::size_t i = 0; i < snapshot.transfers.size(); ++i) {
    const std::uint64_t stamp = stamped ? snapshot.transferStamps[i] : 0;
    const Place& place = places_->places[i];
    // A nonzero stamp equal to the remembered one means this value is the one shown, so the
    // transfer is skipped without comparing it.
    if (stamp != 0 && stamp == place.stamp) continue;
    // New stamps are only collected here and written after every transfer has passed, so returning
    // false leaves places_ as it was.
    if (stamp != place.stamp) restamped.emplace_back(i, stamp);
    const auto& transfer = snapshot.transfers[i];
    if (place.row != nullptr) {
      const auto& shown = place.row->transfer();
      if (shown == transfer) continue;
      // A different id at the same snapshot index means transfers were added, removed or
      // reordered.
      if (shown.id != transfer.id) return false;
    } else if (place.id != transfer.id) {
      return false;
    }
    // A transfer that ended or changed its date may need another position or filter result, so the
    // order is rebuilt; for example, a running transfer that completes moves to the ended group.
    if (place.ended != transfer::isEnded(transfer.state) ||
        place.createdAt != transfer.createdAt.timeIntervalSinceReferenceDate) {
      return false;
    }
    // Transfers without a row pass with nothing shown: hidden or filtered ones stay out of the
    // list as long as their ended flag and date are unchanged.
    if (place.row != nullptr) changed.emplace_back(place.row, &transfer);
  }
  for (const auto& [i, stamp] : restamped) places_->places[i].stamp = stamp;
  if (changed.empty()) return true;
  // The peers are those the labels were made of.
  const QString otherDevice = environment_.text("transfer.otherDevice");
  for (const auto& [row, transfer] : changed) {
    const auto label = peerLabels_.find(transfer->contact);
    // false is passed because a language change never reaches this point; refresh skips
    // showInPlace for it.
    row->show(*transfer, label == peerLabels_.end() ? otherDevice : label->second, false);
  }
  return true;
}

void TransferOverview::confirmClear() {
  auto* alert =
      widgets::newAlert(this, QStringLiteral("transfers.clearAlert"), QMessageBox::Question);
  alert->setText(environment_.text("transfer.clearRecords"));
  alert->setInformativeText(environment_.text("transfer.clearHelp"));
  auto* cancel = alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                                  QMessageBox::RejectRole);
  auto* confirm = alert->addButton(widgets::buttonTitle(environment_.text("transfer.clearEnded")),
                                   QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("transfers.clearConfirm"));
  // Cancel is both the default and the escape button, so only a click on the confirm button
  // reaches clearEnded.
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  connect(confirm, &QAbstractButton::clicked, this, &TransferOverview::clearEnded);
  // open shows the alert window-modal without blocking, so the clearing happens later, from the
  // click.
  alert->open();
}

void TransferOverview::clearEnded() {
  // Marked busy and refreshed before the request, so the clear button is disabled while the
  // runtime works; finishCleanup undoes both.
  cleanupBusy_ = true;
  refresh();
  // Passing no contact and no id is the clear-all request, unlike clearOne's scoped call. The
  // callback does nothing if the overview has been destroyed by then.
  environment_.model().runtime().hideEndedTransfers(
      std::nullopt, std::nullopt, [self = QPointer<TransferOverview>(this)](bool success) {
        if (self) self->finishCleanup(success);
      });
}

void TransferOverview::clearOne(const transfer::RuntimeTransfer& transfer) {
  cleanupBusy_ = true;
  refresh();
  // Scoped by the transfer's contact and id, so only this record is hidden.
  environment_.model().runtime().hideEndedTransfers(
      transfer.contact, runtime::TransferID(transfer.id),
      [self = QPointer<TransferOverview>(this)](bool success) {
        if (self) self->finishCleanup(success);
      });
}

void TransferOverview::finishCleanup(bool success) {
  cleanupBusy_ = false;
  // The refresh enables the clear button again. On success nothing more is shown; a failure opens
  // a warning with only a cancel-role button.
  refresh();
  if (success) return;
  auto* alert =
      widgets::newAlert(this, QStringLiteral("transfers.clearFailed"), QMessageBox::Warning);
  alert->setText(environment_.text("transfer.clearFailed"));
  alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                   QMessageBox::RejectRole);
  alert->open();
}

TransferOverviewRow::TransferOverviewRow(workspace::ViewEnvironment& environment,
                                         std::shared_ptr<TransferCardState> state,
                                         const TransferCardParts& parts, QWidget* parent)
    : SurfaceFrame(environment, widgets::SurfaceKind::neutral, 12, true, parent),
      environment_(environment) {
  setObjectName(QStringLiteral("transfers.row"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);

  peer_ = new widgets::SymbolLabel(TextStyle::callout, TextTone::secondary);
  peer_->setObjectName(QStringLiteral("transfers.peer"));
  date_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  date_->setObjectName(QStringLiteral("transfers.date"));
  menuButton_ = new QToolButton;
  menuButton_->setObjectName(QStringLiteral("transfers.rowMenu"));
  menuButton_->setAutoRaise(true);
  menuButton_->setFixedWidth(28);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  // The ellipsis comes as the style's dark chevrons: drawn in the text's colour, it reads in the
  // dark appearance too.
  widgets::useSymbolIcon(menuButton_, "ellipsis");
  menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  auto* menu = new QMenu(menuButton_);
  removeAction_ = menu->addAction(QString());
  removeAction_->setObjectName(QStringLiteral("transfer.removeRecord"));
  menuButton_->setMenu(menu);
  // The signal carries transfer_ as it is when the action triggers, that is, the last value given
  // to show.
  connect(removeAction_, &QAction::triggered, this, [this] { Q_EMIT removeRequested(transfer_); });
  auto* header = new QHBoxLayout;
  header->addWidget(peer_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(date_, 0, Qt::AlignVCenter);
  header->addWidget(menuButton_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  disclosure_ = new QWidget;
  disclosure_->setObjectName(QStringLiteral("transfers.disclosure"));
  auto* disclosureRow = new QHBoxLayout(disclosure_);
  disclosureRow->setContentsMargins(0, 0, 0, 0);
  disclosureButton_ = new QToolButton;
  disclosureButton_->setObjectName(QStringLiteral("transfers.expand"));
  disclosureButton_->setCheckable(true);
  disclosureButton_->setAutoRaise(true);
  disclosureButton_->setArrowType(Qt::RightArrow);
  summaryName_ = new TextLabel(TextStyle::body);
  summaryName_->setObjectName(QStringLiteral("transfers.summaryName"));
  summaryName_->setWeight(QFont::Medium);
  summaryName_->setWrapping(true);
  summaryName_->setMaximumHeight(summaryName_->fontMetrics().lineSpacing() * 2 + 4);
  summaryLine_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  summaryLine_->setObjectName(QStringLiteral("transfers.summaryLine"));
  auto* summary = new QVBoxLayout;
  summary->setSpacing(4);
  summary->addWidget(summaryName_);
  summary->addWidget(summaryLine_);
  disclosureRow->addWidget(disclosureButton_, 0, Qt::AlignTop);
  disclosureRow->addLayout(summary, 1);
  column->addWidget(disclosure_);

  card_ = new TransferCard(environment_, std::move(state), true, parts);
  column->addWidget(card_);
  // The button's state matters only once the transfer has ended: a running transfer's card stays
  // visible whether it is open or not.
  connect(disclosureButton_, &QToolButton::toggled, this, [this](bool open) {
    disclosureButton_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    card_->setVisible(!ended_ || open);
  });
}

bool TransferOverviewRow::expanded() const { return disclosureButton_->isChecked(); }
void TransferOverviewRow::setExpanded(bool expanded) { disclosureButton_->setChecked(expanded); }

void TransferOverviewRow::show(const transfer::RuntimeTransfer& transfer, const QString& peerName,
                               bool retranslate) {
  // After the first display, an unchanged transfer, label and language leave the row untouched,
  // which keeps the same-order pass cheap.
  if (shownOnce_ && !retranslate && peerName == peerName_ && transfer == transfer_) return;
  card_->setTransfer(transfer);
  // Worked out before transfer_ is replaced, from the fields the header and summary depend on; a
  // change of progress alone updates only the card.
  const bool headerChanged = !shownOnce_ || retranslate || peerName != peerName_ ||
                             transfer.outgoing != transfer_.outgoing ||
                             transfer.createdAt != transfer_.createdAt ||
                             transfer.state != transfer_.state || transfer.name != transfer_.name ||
                             transfer.items.size() != transfer_.items.size() ||
                             transfer.totalBytes != transfer_.totalBytes;
  transfer_ = transfer;
  peerName_ = peerName;
  shownOnce_ = true;
  if (!headerChanged) return;

  const std::string& language = environment_.language();
  peer_->setContent(transfer_.outgoing ? "arrow.up.right" : "arrow.down.left", peerName_);
  date_->setText(dateText(transfer_.createdAt, language));
  const bool ended = transfer::isEnded(transfer_.state);
  // Only ended transfers get the remove menu.
  menuButton_->setVisible(ended);
  removeAction_->setText(environment_.text("transfer.removeRecord"));
  menuButton_->setAccessibleName(environment_.text("transfer.removeRecord"));
  menuButton_->setToolTip(widgets::escapedToolTip(menuButton_->accessibleName()));
  if (ended && !ended_) disclosureButton_->setChecked(false);  // collapsed at first display
  ended_ = ended;
  disclosure_->setVisible(ended);
  // Set here directly because setChecked(false) emits toggled only when the checked state actually
  // changes.
  card_->setVisible(!ended || disclosureButton_->isChecked());
  if (ended) {
    // Named as its card names it.
    summaryName_->setText(TransferCard::title(environment_, transfer_));
    // A completed transfer, for example, reads as its translated state name, a middle dot, then
    // its byte count formatted for the language.
    summaryLine_->setText(
        environment_.text("transfer.state." + std::string(transfer::rawValue(transfer_.state))) +
        QStringLiteral(" \u00b7 ") + byteCountText(transfer_.totalBytes, language));
    disclosureButton_->setAccessibleName(summaryName_->text());
  }
}

}  // namespace velmorine::library
