/*
 * Builds the conversation pane as a column of the list, a divider and the composer, then keeps it
 * in step with the workspace model. A new snapshot runs refresh, while drafts, pending sends, the
 * selected peer and a cancelled key change run only refreshComposer. refresh takes the peer anew
 * from the snapshot, retranslates when the language changed, and tries the cheaper transfer-only
 * update before showing every item again. It then decides on scrolling from whether the shown
 * identities changed. Scrolls wait on zero-delay timers, so they run once control is back in the
 * event loop, after this refresh has finished.
 */
#include "Velmorine/workspace/conversation_view.h"

#include <QEvent>
#include <QFrame>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_message_list.h"

namespace velmorine::workspace {

namespace {

// The system's preferred languages are read once, on the first call, and kept for the process. The
// language asked for is resolved against them, and its code, read as Latin-1, names the locale.
QLocale localeFor(std::string_view language) {
  static const std::vector<std::string> preferred =
      text::systemPreferredLanguages(text::processEnvironment());
  const std::string_view code = text::resolvedLanguageCode(language, preferred);
  return QLocale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
}

}  // namespace

ConversationView::ConversationView(ViewEnvironment& environment, runtime::RuntimePeer peer,
                                   ConversationParts parts, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      peer_(std::move(peer)),
      parts_(std::move(parts)),
      rows_(std::make_unique<Rows>(*this)) {
  setObjectName(QStringLiteral("conversation.pane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // 1. The list.
  makeList(column);

  // 2. The divider.
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  // 3. The composer.
  makeComposer(column);

  // Tab follows the order of making: the list, the earlier page, the jump button, the banner's
  // cancel, the attachments, the composer, the paperclip, the folder button, send.

  auto& model = environment_.model();
  // Only a new snapshot redoes the whole pane; the other publications below touch nothing but the
  // composer.
  connect(&model, &WorkspaceModel::snapshotPublished, this, &ConversationView::refresh);
  for (auto signal :
       {&WorkspaceModel::draftsPublished, &WorkspaceModel::pendingSendsPublished,
        &WorkspaceModel::selectedPeerIDPublished, &WorkspaceModel::keyChangeCancelledPublished}) {
    connect(&model, signal, this, &ConversationView::refreshComposer);
  }
  connect(&model, &WorkspaceModel::attachmentsPublished, this,
          &ConversationView::observeAttachments);
  // Both run once here, so the pane is filled before any publication arrives.
  observeAttachments();
  refresh();
}

ConversationView::~ConversationView() {
  // The column's widgets ask the rows while they go, and the viewport is no longer the
  // column's while the column goes.
  list_->viewport()->removeEventFilter(this);
  // rows_, a member, is destroyed before the QWidget base deletes its children, so the list is
  // deleted here in the body while the rows still exist.
  delete list_;
}

bool ConversationView::browsing() const {
  // True while the snapshot's browsingHistory holds this peer's identity.
  return environment_.model().snapshot().browsingHistory.contains(peer_.id());
}

void ConversationView::refresh() {
  auto& model = environment_.model();
  auto snapshot = model.sharedSnapshot();
  // The peer is copied anew, so the fingerprint and device read below are current. If the identity
  // is gone from the snapshot, the old copy stays.
  for (const auto& candidate : snapshot->peers) {
    if (candidate.id() == peer_.id()) {
      peer_ = candidate;
      break;
    }
  }

  // Texts.
  const std::string& language = environment_.language();
  // Holds on the first refresh and whenever the environment's language differs from the one last
  // shown.
  const bool retranslated = rows_->language != language;
  if (retranslated) {
    rows_->language = language;
    rows_->locale = localeFor(language);
    retranslateList();
    retranslateComposer();
  }
  const bool earlierShown = snapshot->earlierHistory.contains(peer_.id());
  // When an earlier page first appears, the header row must be shown again even though no message
  // changed.
  const bool headerChanged = retranslated || earlierShown != rows_->earlierShown;
  rows_->earlierShown = earlierShown;
  earlier_->setVisible(earlierShown);

  const bool browsingNow = browsing();
  // Every row is shown anew in another language, and after a decision on the contact's key.
  const bool keyDecided = rows_->trustedKey != peer_.trustedFingerprint;
  rows_->trustedKey = peer_.trustedFingerprint;
  const bool allChanged = retranslated || keyDecided;
  // With allChanged set, the transfer-only update is never tried; when it returns false, showItems
  // does the full pass.
  if (allChanged || !showChangedTransfers(snapshot, headerChanged)) {
    std::vector<std::string> ids = showItems(snapshot, allChanged, headerChanged);
    // Scrolling reactions: only the identities and browsing move the list.
    if (ids != shownIDs_) {
      shownIDs_ = std::move(ids);
      if (pendingHistoryAnchor_) {
        // The anchor is taken and cleared at once, so a later refresh cannot scroll to it a second
        // time.
        const std::string anchor = *std::exchange(pendingHistoryAnchor_, std::nullopt);
        QTimer::singleShot(
            0, this, [this, anchor] { list_->scrollTo(anchor, widgets::ItemColumn::Anchor::top); });
      } else if (following_ && !browsingNow) {
        QTimer::singleShot(0, this, [this] {
          // The user may have scrolled away before the timer fires.
          if (!following_) return;
          list_->scrollToEnd();
          setFollowing(true);
        });
      }
    }
  }
  // For example, when the latest button was pressed while browsing, the next snapshot without
  // browsing makes the list follow and scroll to its end.
  if (wasBrowsing_ && !browsingNow && awaitingLatest_) {
    awaitingLatest_ = false;
    setFollowing(true);
    QTimer::singleShot(0, this, [this] { list_->scrollToEnd(); });
  }
  wasBrowsing_ = browsingNow;

  // The banner is keyed by the device's text, not by the peer's identity.
  waiting_->setVisible(snapshot->waitingReminderPeers.contains(peer_.contact.device().text()));
  refused_->setVisible(snapshot->refusedStrangers.contains(peer_.id()));
  // The button hides only while the list follows and the history is not being browsed.
  showLatestButton(!(following_ && !browsingNow));
  refreshComposer();
}

void ConversationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every time the pane is shown, the list starts at its end.
  list_->scrollToEnd();
}

}  // namespace velmorine::workspace
