#include "Velmorine/workspace/key_change_banner.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/fitting_button_layout.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::workspace {

KeyChangeBanner::KeyChangeBanner(ViewEnvironment& environment, QWidget* parent)
    : widgets::SurfaceFrame(environment, widgets::SurfaceKind::warning, 0, false, parent),
      environment_(environment) {
  setObjectName(QStringLiteral("trust.banner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  title_ = new widgets::SymbolLabel(widgets::TextStyle::headline, widgets::TextTone::primary, this);
  help_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  help_->setWrapping(true);
  key_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  key_->setObjectName(QStringLiteral("trust.key"));
  key_->setWrapping(true);
  column->addWidget(title_);
  column->addWidget(help_);
  column->addWidget(key_);
  auto* buttons = new QWidget(this);
  buttons_ = new FittingButtonLayout(buttons);
  cancel_ = new QPushButton(buttons);
  cancel_->setObjectName(QStringLiteral("trust.cancel"));
  replace_ = new QPushButton(buttons);
  replace_->setObjectName(QStringLiteral("trust.replace"));
  separate_ = new QPushButton(buttons);
  separate_->setObjectName(QStringLiteral("trust.separate"));
  for (auto* button : {cancel_, replace_, separate_}) {
    button->setAutoDefault(false);
    buttons_->addWidget(button);
  }
  column->addWidget(buttons);

  connect(cancel_, &QPushButton::clicked, this,
          [this] { environment_.model().setSelectedPeerID(std::nullopt); });
  connect(replace_, &QPushButton::clicked, this, [this] { decide(false); });
  connect(separate_, &QPushButton::clicked, this, [this] { decide(true); });
}

void KeyChangeBanner::decide(bool separate) {
  environment_.model().runtime().resolveChangedKey(
      runtime::WireID(wireID_), runtime::KeyFingerprint(shownKey_), separate);
}

void KeyChangeBanner::setPeer(const runtime::RuntimePeer& peer) {
  wireID_ = peer.wireID;
  // The key whose code is on screen is the one a decision names.
  shownKey_ = peer.keyFingerprint;
  const auto code = keyCodeOf(shownKey_);
  key_->setVisible(code.has_value());
  if (code) key_->setText(environment_.text("trust.keyShown").arg(*code));
  // A lost record leaves no earlier key to speak of: the key shown is to be confirmed.
  title_->setContent("exclamationmark.shield",
                     environment_.text(peer.recordLost ? "trust.recordLost" : "trust.changedKey"));
  help_->setText(environment_.text(peer.recordLost ? "trust.recordLostHelp" : "trust.changeHelp"));
  cancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  replace_->setText(widgets::buttonTitle(
      environment_.text(peer.recordLost ? "trust.confirmKey" : "trust.replace")));
  separate_->setText(widgets::buttonTitle(environment_.text("trust.separate")));
}

}  // namespace velmorine::workspace
