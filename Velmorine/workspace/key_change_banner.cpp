#include "Velmorine/workspace/key_change_banner.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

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
  choiceColumn_ = new QVBoxLayout;
  choiceColumn_->setSpacing(4);
  column->addLayout(choiceColumn_);
  choiceGroup_ = new QButtonGroup(this);
  choiceGroup_->setExclusive(true);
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
  connect(choiceGroup_, &QButtonGroup::idClicked, this, [this](int index) {
    if (index < 0 || static_cast<size_t>(index) >= choiceKeys_.size()) return;
    chosenKey_ = choiceKeys_[static_cast<size_t>(index)];
    shownKey_ = chosenKey_;
  });
}

void KeyChangeBanner::decide(bool separate) {
  environment_.model().runtime().resolveChangedKey(runtime::WireID(wireID_),
                                                   runtime::KeyFingerprint(shownKey_), separate);
}

void KeyChangeBanner::setPeer(const runtime::RuntimePeer& peer) {
  if (peer.wireID != wireID_) chosenKey_.clear();
  wireID_ = peer.wireID;
  // The key whose code is on screen is the one a decision names: the newest, or the one the user
  // chose among several while it waits.
  const auto& waiting = peer.waitingKeys;
  const bool several = waiting.size() > 1;
  if (!several || std::ranges::find(waiting, chosenKey_) == waiting.end()) chosenKey_.clear();
  shownKey_ = chosenKey_.empty() ? peer.keyFingerprint : chosenKey_;
  const auto code = keyCodeOf(peer.keyFingerprint);
  key_->setVisible(several || code.has_value());
  if (several) {
    key_->setText(environment_.text("trust.keysShown"));
  } else if (code) {
    key_->setText(environment_.text("trust.keyShown").arg(*code));
  }
  showChoices(several ? waiting : std::vector<std::string>());
  // A lost record leaves no earlier key to speak of: the key shown is to be confirmed.
  title_->setContent("exclamationmark.shield",
                     environment_.text(peer.recordLost ? "trust.recordLost" : "trust.changedKey"));
  help_->setText(environment_.text(peer.recordLost ? "trust.recordLostHelp" : "trust.changeHelp"));
  cancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  replace_->setText(widgets::buttonTitle(
      environment_.text(peer.recordLost ? "trust.confirmKey" : "trust.replace")));
  separate_->setText(widgets::buttonTitle(environment_.text("trust.separate")));
}

void KeyChangeBanner::showChoices(const std::vector<std::string>& waiting) {
  choiceKeys_.clear();
  for (const auto& key : waiting) {
    if (keyCodeOf(key)) choiceKeys_.push_back(key);
  }
  while (choices_.size() < choiceKeys_.size()) {
    auto* choice = new QRadioButton(this);
    choice->setObjectName(QStringLiteral("trust.keyChoice"));
    choiceGroup_->addButton(choice, static_cast<int>(choices_.size()));
    choiceColumn_->addWidget(choice);
    choices_.push_back(choice);
  }
  for (size_t index = 0; index < choices_.size(); ++index) {
    auto* choice = choices_[index];
    const bool used = index < choiceKeys_.size();
    choice->setVisible(used);
    if (!used) continue;
    choice->setText(*keyCodeOf(choiceKeys_[index]));
    choice->setChecked(choiceKeys_[index] == shownKey_);
  }
}

}  // namespace velmorine::workspace
