/*
 * Builds the note that shows when another device presented itself as this one: a title, a wrapped
 * line saying when, the trusted key's whole code and a dismiss button on a subtle surface. The
 * constructor only arranges the widgets; setPeer fills them from a RuntimePeer and remembers its
 * device. The dismiss button acts on that remembered device, so it dismisses the claim of
 * whichever peer was set last. A peer without a claim only hides the note and leaves the earlier
 * texts in place.
 */
#include "Velmorine/workspace/key_claim_note.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_dates.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::workspace {

KeyClaimNote::KeyClaimNote(ViewEnvironment& environment, QWidget* parent)
    : widgets::SurfaceFrame(environment, widgets::SurfaceKind::subtle, 0, false, parent),
      environment_(environment) {
  setObjectName(QStringLiteral("trust.claimNote"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  title_ = new widgets::SymbolLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  text_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary, this);
  text_->setWrapping(true);
  // The whole code, in the form the key-change banner compares: a stranger can make a key that
  // shares a few digits with another's, never one that shares them all.
  code_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary, this);
  code_->setObjectName(QStringLiteral("trust.claimCode"));
  code_->setFont(widgets::monospacedFontFor(widgets::TextStyle::callout, font()));
  code_->setSelectable(true);
  column->addWidget(title_);
  column->addWidget(text_);
  column->addWidget(code_);
  dismiss_ = new QToolButton(this);
  dismiss_->setObjectName(QStringLiteral("trust.claimDismiss"));
  widgets::usePlainButtonStyle(dismiss_);
  dismiss_->setFocusPolicy(Qt::StrongFocus);
  // device_ is read when the click happens, not when the connection is made, so the dismissal
  // always goes to the device of the most recent setPeer.
  connect(dismiss_, &QToolButton::clicked, this,
          [this] { environment_.model().runtime().dismissKeyClaim(device_); });
  row->addLayout(column, 1);
  row->addWidget(dismiss_, 0, Qt::AlignTop);
}

void KeyClaimNote::setPeer(const runtime::RuntimePeer& peer) {
  device_ = peer.contact.device();
  // Visibility follows the claim before anything else, so the early return below hides the note
  // without clearing it.
  setVisible(peer.claim.has_value());
  if (!peer.claim) return;
  title_->setContent("lock.shield", environment_.text("trust.claimedTitle"));
  const QString when = widgets::dateTimeText(peer.claim->when, environment_.language());
  text_->setText(environment_.text("trust.claimed").arg(when));
  // keyCodeOf gives nothing for a fingerprint of fewer than six characters, so such a code line
  // stays hidden even though its text is still set.
  code_->setVisible(keyCodeOf(peer.claim->fingerprint).has_value());
  code_->setText(wholeKeyCode(peer.claim->fingerprint));
  // The icon is made on each call with a claim, from the widget's style at that time.
  dismiss_->setIcon(widgets::symbolIcon("xmark", style()));
  dismiss_->setAccessibleName(environment_.text("action.dismiss"));
  dismiss_->setToolTip(environment_.text("action.dismiss"));
}

}  // namespace velmorine::workspace
