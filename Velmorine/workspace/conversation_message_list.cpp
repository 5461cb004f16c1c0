// The conversation pane's message list: its making, the delegate's rows, showing the items of
// each snapshot, following the newest items and paging the history, and the messages' menu and
// resend question.

#include "Velmorine/workspace/conversation_message_list.h"

#include <QDateTime>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <compare>
#include <unordered_map>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/alert_title_width.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/conversation_scroll_position.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::workspace {

namespace {

constexpr int kSideMargin = 24;
constexpr int kBottomMargin = 12;
constexpr int kRowSpacing = 16;
// Gap between the jump-to-latest button and the viewport's right and bottom edges, also kept above
// and below the button in the list's bottom margin while it shows.
constexpr int kLatestInset = 12;
// Column identity of the header row at index 0; items are identified in the "message:" or
// "transfer:" form of ConversationItem::id, so none of them uses this identity.
const std::string kHeaderID = "header";

// A message is sent again only once: the text that went in its place carries on.
bool offersRetry(const runtime::RuntimeMessage& message) {
  if (message.resentAs) return false;
  // Only these three delivery states offer a retry; a message in any other state, or one already
  // resent, gets no retry text and the status height without a retry.
  return message.delivery == runtime::MessageDelivery::unconfirmed ||
         message.delivery == runtime::MessageDelivery::failed ||
         message.delivery == runtime::MessageDelivery::keyChanged;
}

QDateTime localTime(const store::Date& date) {
  // Dates count seconds from the store's reference date: adding the offset gives Unix seconds,
  // which are scaled to milliseconds and truncated, so any fraction below a millisecond is
  // dropped.
  const double unix =
      date.timeIntervalSinceReferenceDate + store::Date::kReferenceDateInUnixSeconds;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unix * 1000.0)).toLocalTime();
}

// The stand-in transfer row: the batch's name and state on a card.
class PlainTransferRow : public widgets::SurfaceFrame {
 public:
  PlainTransferRow(ViewEnvironment& environment, QWidget* parent)
      : widgets::SurfaceFrame(environment, widgets::SurfaceKind::neutral, 12, true, parent),
        environment_(environment),
        label_(new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary)) {
    setObjectName(QStringLiteral("transfer.row"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    label_->setElided(true);
    column->addWidget(label_);
    // Transfer rows are held to this width: cardHeight measures at most this wide, and placement
    // gives a transfer no more.
    setMaximumWidth(520);
  }
  void show(const transfer::RuntimeTransfer& transfer) {
    // The state's text is looked up under "transfer.state." followed by the raw state value; the
    // label reads name, a middle dot, then that text, and is elided when too wide.
    const std::string stateKey = "transfer.state." + std::string(rawValue(transfer.state));
    label_->setText(QString::fromStdString(transfer.name) + QStringLiteral(" · ") +
                    environment_.text(stateKey));
  }

 private:
  ViewEnvironment& environment_;
  widgets::TextLabel* label_;
};

}  // namespace

QWidget* ConversationView::Rows::create(int kind, QWidget* parent) {
  // The header kind returns the one header_ widget built in makeList rather than a new one;
  // otherKeyRow makes an incoming row with the extra flag set; every other kind, transferRow
  // included, comes from the transfer factory in parts_.
  switch (kind) {
    case headerRow:
      return view_.header_;
    case incomingRow:
    case outgoingRow:
      return new MessageRow(view_.environment_, kind == outgoingRow, parent);
    case otherKeyRow:
      return new MessageRow(view_.environment_, false, parent, true);
    default:
      return view_.parts_.makeTransferRow(parent);
  }
}

void ConversationView::Rows::show(QWidget* widget, std::size_t index, int width) {
  // Column index 0 is the header, whose texts retranslateList sets, so column index i shows
  // items[i - 1].
  if (index == 0) return;
  const ConversationItem& item = items[index - 1];
  if (const auto* transfer = item.transfer()) {
    view_.parts_.showTransfer(widget, *transfer);
    return;
  }
  const runtime::RuntimeMessage& message = *item.message();
  auto* row = static_cast<MessageRow*>(widget);
  row->setContent(content(message, width));
  // The callbacks hold the message id, not the message, and look it up again when they fire, so
  // they act on the message as the current items hold it and do nothing once it has left them.
  row->onRetry = [view = &view_, id = message.id] {
    if (const auto* current = view->currentMessage(id)) view->askRetry(*current);
  };
  row->onContextMenu = [view = &view_, id = message.id](const QPoint& at) {
    view->openMenu(id, at);
  };
}

int ConversationView::Rows::measure(std::size_t index, int width) {
  if (index == 0) {
    QLayout* layout = view_.header_->layout();
    // Activating the layout first makes its size follow the caption's and button's current texts;
    // with the wrapping caption, the height can depend on the width.
    layout->activate();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
  }
  const ConversationItem& item = items[index - 1];
  if (const auto* transfer = item.transfer()) {
    // A card on screen is measured as it stands (with the thumbnails it has loaded since);
    // any other on the stand-in.
    QWidget* card = view_.list_->widgetFor(item.id());
    if (card == nullptr) {
      // The measurer is one hidden widget, refilled with each off-screen transfer in turn.
      card = transferMeasurer();
      view_.parts_.showTransfer(card, *transfer);
    }
    return cardHeight(card, width);
  }
  const auto& message = *item.message();
  return layout(message, width).height();
}

std::optional<int> ConversationView::Rows::remeasure(std::size_t index, QWidget* widget,
                                                     int width) {
  // Header and message heights follow from their layouts alone, so nullopt tells the column to
  // keep the height it already has.
  if (index == 0 || items[index - 1].kind() != ConversationItem::Kind::transfer) {
    return std::nullopt;
  }
  return cardHeight(widget, width);
}

int ConversationView::Rows::cardHeight(QWidget* card, int width) {
  // A card is measured at the width it will get: with a width of 800 and a card maximum of 520,
  // the height is taken for 520.
  const int cardWidth = std::min(width, card->maximumWidth());
  return card->hasHeightForWidth() ? card->heightForWidth(cardWidth) : card->sizeHint().height();
}

std::pair<int, int> ConversationView::Rows::placement(std::size_t index, int width) {
  // The first value is always 0; the header and messages span the full width, and a transfer gets
  // the width capped at the card maximum, read from the measurer so that no on-screen card is
  // needed.
  if (index == 0 || items[index - 1].kind() == ConversationItem::Kind::message) {
    return {0, width};
  }
  return {0, std::min(width, transferMeasurer()->maximumWidth())};
}

MessageRow::Content ConversationView::Rows::content(const runtime::RuntimeMessage& message,
                                                    int width) {
  MessageRow::Content content;
  content.text = QString::fromStdString(message.text);
  content.outgoing = message.outgoing;
  // The time shows in the local zone, in the locale's short time format, without the date.
  content.time = locale.toString(localTime(message.date).time(), QLocale::ShortFormat);
  // A text under a key no longer trusted says so where its delivery shows: it may not be the
  // contact's words.
  content.delivery =
      runtime::cameUnderAnotherKey(message, view_.peer_)
          ? view_.environment_.text("message.untrustedKey")
          : view_.environment_.text("delivery." + std::string(runtime::rawValue(message.delivery)));
  if (offersRetry(message)) content.retry = view_.environment_.text("message.retry");
  content.layout = layout(message, width);
  return content;
}

MessageRowLayout ConversationView::Rows::layout(const runtime::RuntimeMessage& message, int width) {
  // The two status heights, the second for rows that offer a retry, are measured on the viewport
  // once, at the first layout; -1 marks them as not yet measured.
  if (statusHeight < 0) {
    statusHeight = MessageRow::statusHeight(view_.list_->viewport(), false);
    retryStatusHeight = MessageRow::statusHeight(view_.list_->viewport(), true);
  }
  // The text, the viewport's font, the width and the status height decide the layout, so measure
  // and content get the same result for a message at the same width.
  return measure_.layout(QString::fromStdString(message.text), view_.list_->viewport()->font(),
                         width, offersRetry(message) ? retryStatusHeight : statusHeight);
}

QWidget* ConversationView::Rows::transferMeasurer() {
  // Created on first need, parented to the view and hidden so it never paints; measure and
  // placement share it.
  if (measurer_ == nullptr) {
    measurer_ = view_.parts_.makeTransferRow(&view_);
    measurer_->hide();
  }
  return measurer_;
}

void ConversationView::makeList(QVBoxLayout* column) {
  // Both hooks are replaced together when either is missing, because the plain showTransfer casts
  // its row to PlainTransferRow and so fits only rows from the plain factory.
  if (!parts_.makeTransferRow || !parts_.showTransfer) {
    parts_.makeTransferRow = [&environment = environment_](QWidget* rowParent) -> QWidget* {
      return new PlainTransferRow(environment, rowParent);
    };
    parts_.showTransfer = [](QWidget* row, const transfer::RuntimeTransfer& transfer) {
      static_cast<PlainTransferRow*>(row)->show(transfer);
    };
  }

  // The column asks rows_ for every row; header_ and latest_ are created after it because they are
  // its children.
  list_ = new widgets::ItemColumn(*rows_, this);
  list_->setObjectName(QStringLiteral("conversation.list"));
  list_->setAccessibleName(peerName(peer_, environment_));
  list_->setMargins(kSideMargin, 0, kSideMargin, kBottomMargin);
  list_->setSpacing(kRowSpacing);
  // The viewport takes its geometry after the column's own resize handling.
  list_->viewport()->installEventFilter(this);
  column->addWidget(list_, 1);

  // The header belongs to the viewport and starts hidden; create hands this same widget to the
  // column for index 0.
  header_ = new QWidget(list_->viewport());
  header_->hide();
  auto* headerColumn = new QVBoxLayout(header_);
  headerColumn->setContentsMargins(0, 12, 0, 0);
  headerColumn->setSpacing(12 + kRowSpacing);
  caption_ = new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary);
  caption_->setObjectName(QStringLiteral("conversation.localHistory"));
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setWrapping(true);
  headerColumn->addWidget(caption_);
  earlier_ = new QPushButton;
  earlier_->setObjectName(QStringLiteral("history.earlier"));
  earlier_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  headerColumn->addWidget(earlier_);
  connect(earlier_, &QPushButton::clicked, this, &ConversationView::showEarlier);

  position_ = new ConversationScrollPosition(this);
  // Each report sets following_, which decides whether the list keeps its end and whether the
  // latest button shows.
  position_->onBottomChanged = [this](bool atEnd) { setFollowing(atEnd); };
  position_->observe(list_);

  // A child of the list, not of its viewport, so scrolling does not move it; placeLatestButton
  // sets its geometry.
  latest_ = new QPushButton(list_);
  latest_->setObjectName(QStringLiteral("history.latest"));
  latest_->setIcon(widgets::symbolIcon("arrow.down", style()));
  latest_->hide();
  connect(latest_, &QPushButton::clicked, this, &ConversationView::showLatest);
}

void ConversationView::retranslateList() {
  caption_->setText(environment_.text("conversation.localHistory"));
  earlier_->setText(widgets::buttonTitle(environment_.text("conversation.earlier")));
  latest_->setText(widgets::buttonTitle(environment_.text("conversation.latest")));
  // New text changes the size hint, so the button is resized and then placed again, with the
  // bottom margin that follows from its new size.
  latest_->adjustSize();
  placeLatestButton();
}

std::vector<std::string> ConversationView::showItems(
    const std::shared_ptr<const runtime::RuntimeSnapshot>& snapshot, bool allChanged,
    bool headerChanged) {
  // The items, each marked changed unless the pane showed the same value under its identity;
  // a message window stamped as the one shown holds the same messages.
  const bool sameMessages =
      snapshot->messagesStamp != 0 && snapshot->messagesStamp == rows_->messagesStamp;
  std::vector<ConversationItem> items = orderedConversation(*snapshot, peer_.id());
  std::vector<widgets::ItemColumn::Item> columnItems;
  columnItems.reserve(items.size() + 1);
  columnItems.push_back({kHeaderID, headerRow, headerChanged});
  std::vector<std::string> ids;
  ids.reserve(items.size());
  // The previous items are still in place here and are replaced only after the loop; shownIDs_ is
  // read as parallel to them, hence the bound on both sizes.
  const auto& before = rows_->items;
  std::unordered_map<std::string, const ConversationItem*> shownByID;
  std::vector<std::pair<std::size_t, std::size_t>> transfers;  // (in the snapshot, in items)
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ConversationItem& item = items[i];
    std::string id = item.id();
    const ConversationItem* old = nullptr;
    // When the order is unchanged, the previous entry at the same position has the same identity,
    // and the map below is never built.
    if (i < before.size() && i < shownIDs_.size() && shownIDs_[i] == id) {
      old = &before[i];
    } else {
      // On the first mismatch, every previous identity is indexed once; later lookups reuse the
      // map.
      if (shownByID.empty()) {
        for (std::size_t j = 0; j < before.size() && j < shownIDs_.size(); ++j) {
          shownByID.emplace(shownIDs_[j], &before[j]);
        }
      }
      if (const auto found = shownByID.find(id); found != shownByID.end()) old = found->second;
    }
    // An item is changed when all are marked changed, when it is new, or when its value differs; a
    // message in a window with the same stamp counts as unchanged without a comparison.
    bool changed = allChanged || old == nullptr;
    if (!changed) {
      if (const auto* message = item.message()) {
        changed = !sameMessages && *message != *old->message();
      } else {
        changed = *item.transfer() != *old->transfer();
      }
    }
    int kind = transferRow;
    if (const auto* message = item.message()) {
      kind = message->outgoing                               ? outgoingRow
             : runtime::cameUnderAnotherKey(*message, peer_) ? otherKeyRow
                                                             : incomingRow;
    } else {
      // The item points into snapshot->transfers, so the difference is its index there: the third
      // transfer gives 2.
      transfers.emplace_back(item.transfer() - snapshot->transfers.data(), i);
    }
    columnItems.push_back({id, kind, changed});
    ids.push_back(std::move(id));
  }
  // Sorting by that index lists the slots in the snapshot's order, which is the order
  // showChangedTransfers walks the transfers in to match them slot by slot.
  std::sort(transfers.begin(), transfers.end());
  // Stamps are used only when there is one per transfer; otherwise every slot gets 0, which never
  // counts as a match.
  const bool stamped = snapshot->transferStamps.size() == snapshot->transfers.size();
  rows_->transferSlots.clear();
  for (const auto& [at, index] : transfers) {
    rows_->transferSlots.push_back({index, stamped ? snapshot->transferStamps[at] : 0});
  }
  rows_->items = std::move(items);
  // Both pointers keep alive the snapshot the items point into; showChangedTransfers later moves
  // only the first one forward.
  rows_->snapshot = snapshot;
  rows_->messagesSnapshot = snapshot;
  rows_->messagesStamp = snapshot->messagesStamp;
  // A list that follows its newest items keeps its end in sight as cards arrive and grow.
  list_->setKeepsEnd(following_ && !browsing());
  list_->setItems(std::move(columnItems));
  return ids;
}

// A quicker path for a snapshot in which only transfers may have changed: it returns false unless
// the message window's stamp matches the one shown and this contact's shown transfers are the same
// ones in the same order, and then it updates only the changed cards.
bool ConversationView::showChangedTransfers(
    const std::shared_ptr<const runtime::RuntimeSnapshot>& snapshot, bool headerChanged) {
  if (rows_->snapshot == nullptr || snapshot->messagesStamp == 0 ||
      snapshot->messagesStamp != rows_->messagesStamp) {
    return false;
  }
  // The same transfers at the same times, with the same history order (the stamp covers it),
  // stand where they stood among the same messages.
  const bool stamped = snapshot->transferStamps.size() == snapshot->transfers.size();
  std::vector<std::pair<std::size_t, std::size_t>> listed;  // (slot, in the snapshot)
  std::vector<std::size_t> changed;
  // Column indices are one past item indices because the header takes index 0.
  if (headerChanged) changed.push_back(0);
  std::size_t slot = 0;
  for (std::size_t at = 0; at < snapshot->transfers.size(); ++at) {
    const auto& transfer = snapshot->transfers[at];
    // Only this contact's transfers that the conversation shows hold slots, so the k-th one met
    // here must match slot k.
    if (transfer.contact.id() != peer_.id() ||
        !conversationShows(*snapshot, peer_.id(), transfer)) {
      continue;
    }
    // More shown transfers than slots means the set changed, so false is returned.
    if (slot == rows_->transferSlots.size()) return false;
    const auto& shown = rows_->transferSlots[slot];
    const auto& old = *rows_->items[shown.index].transfer();
    if (old.id != transfer.id ||
        std::strong_order(old.createdAt.timeIntervalSinceReferenceDate,
                          transfer.createdAt.timeIntervalSinceReferenceDate) != 0) {
      return false;
    }
    const std::uint64_t stamp = stamped ? snapshot->transferStamps[at] : 0;
    // Equal nonzero stamps settle it without comparing values: stamps 7 and 7 count as the same,
    // while stamps 0 and 0 fall back to comparing the transfers.
    const bool same = stamp != 0 && stamp == shown.stamp ? true : old == transfer;
    if (!same) changed.push_back(shown.index + 1);
    listed.emplace_back(slot, at);
    ++slot;
  }
  // Fewer shown transfers than slots also means a different set; every check comes before the
  // writes below, so any false return leaves rows_ as it was.
  if (slot != rows_->transferSlots.size()) return false;
  for (const auto& [index, at] : listed) {
    auto& shown = rows_->transferSlots[index];
    // The items now point into the new snapshot, which rows_->snapshot then keeps alive; the
    // messages still point into messagesSnapshot, which is left as it was.
    rows_->items[shown.index] = ConversationItem(snapshot->transfers[at]);
    shown.stamp = stamped ? snapshot->transferStamps[at] : 0;
  }
  rows_->snapshot = snapshot;
  list_->setKeepsEnd(following_ && !browsing());
  list_->changeItems(changed);
  return true;
}

void ConversationView::setFollowing(bool following) {
  // The list keeps its end only while following and not browsing, and the latest button shows
  // exactly when it does not.
  following_ = following;
  list_->setKeepsEnd(following_ && !browsing());
  showLatestButton(!(following_ && !browsing()));
}

void ConversationView::showLatestButton(bool shown) {
  // When the visibility is already right, placing is skipped; isVisibleTo answers relative to the
  // list, so it holds even before the window is shown.
  if (shown == latest_->isVisibleTo(list_)) return;
  latest_->setVisible(shown);
  placeLatestButton();
}

void ConversationView::showEarlier() {
  // Following stops first, so the earlier page does not pull the list to its end; the first shown
  // identity is kept, or none when nothing is shown.
  setFollowing(false);
  pendingHistoryAnchor_ =
      shownIDs_.empty() ? std::nullopt : std::optional<std::string>(shownIDs_.front());
  environment_.model().runtime().selectConversation(peer_.contact, true);
}

void ConversationView::showLatest() {
  // While browsing, no scroll happens now: the runtime is asked to select the conversation again,
  // and awaitingLatest_ records the request.
  if (browsing()) {
    awaitingLatest_ = true;
    environment_.model().runtime().selectConversation(peer_.contact, false);
    return;
  }
  list_->scrollToEnd();
  setFollowing(true);
}

const runtime::RuntimeMessage* ConversationView::currentMessage(const std::string& id) const {
  // A linear search of the current items; it gives nullptr once the message is no longer among
  // them.
  for (const auto& item : rows_->items) {
    if (const auto* message = item.message(); message != nullptr && message->id == id) {
      return message;
    }
  }
  return nullptr;
}

MessageRow* ConversationView::messageRow(const std::string& messageID) const {
  // The identity uses the "message:" form; the column may return nullptr for an identity with no
  // widget, as measure allows for.
  return static_cast<MessageRow*>(list_->widgetFor("message:" + messageID));
}

std::vector<std::string> ConversationView::menuEntries(
    const runtime::RuntimeMessage& message) const {
  // Only an outgoing message still in the snapshot's queue gets an entry; any other gets none, and
  // openMenu then shows nothing.
  if (message.outgoing && environment_.model().snapshot().queuedMessageIDs.contains(message.id)) {
    return {"message.cancelQueued"};
  }
  return {};
}

void ConversationView::openMenu(const std::string& messageID, const QPoint& globalPosition) {
  const auto* message = currentMessage(messageID);
  if (message == nullptr) return;
  const auto entries = menuEntries(*message);
  if (entries.empty()) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("message.menu"));
  auto* cancel = menu->addAction(widgets::buttonTitle(environment_.text(entries.front())));
  cancel->setObjectName(QStringLiteral("message.cancelQueued"));
  // The lambda captures the id and contact by value, so the action does not depend on the message
  // staying among the items while the menu is open.
  connect(cancel, &QAction::triggered, this, [this, id = message->id, contact = message->contact] {
    environment_.model().runtime().cancelMessage(runtime::MessageID(id), contact);
  });
  menu_ = menu;
  menu->popup(globalPosition);
}

void ConversationView::askRetry(const runtime::RuntimeMessage& message) {
  // While retryAlert_ is set, a further call only replaces the message that the open alert will
  // resend and opens no second alert.
  retryMessage_ = message;
  if (retryAlert_ != nullptr) return;
  auto* alert = new QMessageBox(this);
  alert->setObjectName(QStringLiteral("message.retryAlert"));
  alert->setWindowModality(Qt::WindowModal);
  widgets::keepWideForTitle(alert);
  alert->setText(environment_.text("message.retry"));
  alert->setInformativeText(environment_.text("message.retryHelp"));
  alert->setWindowTitle(environment_.text("message.retry"));
  auto* cancel = alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                                  QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("action.cancel"));
  auto* retry = alert->addButton(widgets::buttonTitle(environment_.text("message.retry")),
                                 QMessageBox::AcceptRole);
  retry->setObjectName(QStringLiteral("message.retry"));
  // Cancel is the default button, so Enter dismisses the question rather than resending.
  alert->setDefaultButton(cancel);
  connect(alert, &QMessageBox::finished, this, [this, alert, retry] {
    // finished fires however the alert closes; only the retry button, with a message still set,
    // resends, and the message is cleared either way.
    if (alert->clickedButton() == retry && retryMessage_) {
      environment_.model().resend(*retryMessage_);
    }
    retryMessage_.reset();
    alert->deleteLater();
  });
  retryAlert_ = alert;
  alert->open();
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
  // The viewport is resized after the column's own resize handling, so the button is placed from
  // the final geometry; the event always goes on to QWidget's filter.
  if (watched == list_->viewport() && event->type() == QEvent::Resize) placeLatestButton();
  return QWidget::eventFilter(watched, event);
}

void ConversationView::placeLatestButton() {
  const QSize size = latest_->sizeHint();
  // The button stands over the list's end: the newest message ends above it when the list is
  // scrolled to its end.
  const int margin = latest_->isVisibleTo(list_)
                         ? std::max(kBottomMargin, size.height() + 2 * kLatestInset)
                         : kBottomMargin;
  position_->setEndAllowance(margin - kBottomMargin);
  list_->setBottomMargin(margin);
  const QRect area = list_->viewport()->geometry();
  // QRect's right and bottom are the last pixel inside it, hence the +1: the button's corner sits
  // kLatestInset inside the viewport's bottom right.
  latest_->setGeometry(area.right() + 1 - size.width() - kLatestInset,
                       area.bottom() + 1 - size.height() - kLatestInset, size.width(),
                       size.height());
  // Raised so that the viewport, another child of the list, does not cover it.
  latest_->raise();
}

}  // namespace velmorine::workspace
