#include "Velmorine/workspace/key_change_banner.h"

#include <QApplication>
#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_dates.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/fitting_button_layout.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::workspace {

namespace {

// Choices shown before the list scrolls, the next one half shown so that the list reads as
// going on: the banner leaves the conversation room in a window of common height also while a
// stranger floods the list.
constexpr int kChoicesInView = 2;

// The widget that takes focus before `widget` in its window's focus chain, if any.
QWidget* stopBefore(QWidget* widget) {
  for (QWidget* before = widget->previousInFocusChain(); before != widget;
       before = before->previousInFocusChain()) {
    if (before->focusPolicy() != Qt::NoFocus) return before;
  }
  return nullptr;
}

}  // namespace

KeyChangeBanner::KeyChangeBanner(ViewEnvironment& environment, QWidget* parent)
    : widgets::SurfaceFrame(environment, widgets::SurfaceKind::warning, 0, false, parent),
      environment_(environment) {
  setObjectName(QStringLiteral("trust.banner"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  title_ = new widgets::SymbolLabel(widgets::TextStyle::headline, widgets::TextTone::primary, this);
  title_->setObjectName(QStringLiteral("trust.title"));
  help_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  help_->setObjectName(QStringLiteral("trust.help"));
  help_->setWrapping(true);
  key_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  key_->setObjectName(QStringLiteral("trust.key"));
  key_->setWrapping(true);
  code_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  code_->setObjectName(QStringLiteral("trust.code"));
  code_->setFont(widgets::monospacedFontFor(widgets::TextStyle::callout, font()));
  code_->setSelectable(true);
  proof_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  proof_->setObjectName(QStringLiteral("trust.codeProves"));
  proof_->setWrapping(true);
  column->addWidget(title_);
  column->addWidget(help_);
  column->addWidget(key_);
  column->addWidget(code_);

  choiceArea_ = new QScrollArea(this);
  choiceArea_->setObjectName(QStringLiteral("trust.keyChoices"));
  choiceArea_->setFrameShape(QFrame::NoFrame);
  choiceArea_->setWidgetResizable(true);
  choiceArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  choiceArea_->viewport()->setAutoFillBackground(false);
  // The keys are the stops, not the list around them; a key reached by the keyboard scrolls
  // into view.
  choiceArea_->setFocusPolicy(Qt::NoFocus);
  auto* list = new QWidget(choiceArea_);
  choiceColumn_ = new QVBoxLayout(list);
  choiceColumn_->setContentsMargins(0, 0, 0, 0);
  choiceColumn_->setSpacing(2);
  choiceArea_->setWidget(list);
  // The banner's own colour shows through (setWidget turns the fill on).
  list->setAutoFillBackground(false);
  choiceArea_->hide();
  column->addWidget(choiceArea_);
  choiceGroup_ = new QButtonGroup(this);
  choiceGroup_->setExclusive(true);
  column->addWidget(proof_);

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

  connect(cancel_, &QPushButton::clicked, this, [this] { environment_.model().cancelKeyChange(); });
  connect(replace_, &QPushButton::clicked, this, [this] { decide(false); });
  connect(separate_, &QPushButton::clicked, this, [this] { decide(true); });
  connect(choiceGroup_, &QButtonGroup::idClicked, this, [this](int index) { choose(index); });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && std::ranges::find(choices_, now) != choices_.end()) {
      choiceArea_->ensureWidgetVisible(now);
    }
  });
}

void KeyChangeBanner::decide(bool separate) {
  // A click that lands while the user is to choose names nothing.
  if (shownKey_.empty()) return;
  environment_.model().runtime().resolveChangedKey(device_, runtime::KeyFingerprint(shownKey_),
                                                   separate);
}

void KeyChangeBanner::choose(int index) {
  if (index < 0 || static_cast<size_t>(index) >= choiceKeys_.size()) return;
  auto& choice = chosen_[contact_];
  choice = Choice{choiceKeys_[static_cast<size_t>(index)], false};
  shownKey_ = choice.key;
  key_->setText(environment_.text("trust.keysShown"));
  replace_->setEnabled(true);
  separate_->setEnabled(true);
  tell(true);
  // However many keys present themselves from now on, the one chosen waits for the click.
  environment_.model().runtime().holdChosenKey(device_, runtime::KeyFingerprint(choice.key));
}

void KeyChangeBanner::setPeer(const runtime::RuntimePeer& peer) {
  device_ = peer.contact.device();
  contact_ = peer.id();
  const auto& waiting = peer.waitingKeys;
  forgetSettledDevices();
  Choice choice;
  if (!peer.keyChanged) {
    // Nothing waits: a later change starts afresh.
    chosen_.erase(contact_);
  } else if (const auto kept = chosen_.find(contact_); kept != chosen_.end()) {
    if (!kept->second.key.empty() &&
        std::ranges::find(waiting, kept->second.key) == waiting.end()) {
      kept->second = Choice{{}, true};
    }
    choice = kept->second;
  }
  // The user chooses while several keys wait, and after the key chosen went: the banner never
  // chooses a key for them. One key alone is the one a decision names, its code on screen.
  const bool choosing = waiting.size() > 1 || choice.gone;
  shownKey_ = choosing ? choice.key : peer.keyFingerprint;
  const bool single = !choosing && keyCodeOf(peer.keyFingerprint).has_value();
  key_->setVisible(choosing || single);
  if (choosing) {
    key_->setText(environment_.text(choice.gone ? "trust.chosenKeyGone" : "trust.keysShown"));
  } else if (single) {
    key_->setText(environment_.text("trust.keyShown"));
  }
  code_->setVisible(single);
  if (single) code_->setText(wholeKeyCode(peer.keyFingerprint));
  proof_->setVisible(choosing || single);
  // The owner of the other device reads its code where this one shows its own.
  proof_->setText(
      environment_.text("trust.codeProves")
          .arg(environment_.text("settings.title"), environment_.text("settings.deviceKey")));
  placeKeys(peer.keyChanged ? waiting : std::vector<std::string>());
  showChoices(choosing, choice.key);
  replace_->setEnabled(!choosing || !shownKey_.empty());
  separate_->setEnabled(!choosing || !shownKey_.empty());
  recordLost_ = peer.recordLost;
  trustedBefore_ = peer.trustedBefore;
  tell(choosing);
  cancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  separate_->setText(widgets::buttonTitle(environment_.text("trust.separate")));
}

void KeyChangeBanner::tell(bool choosing) {
  // A lost record leaves no earlier key to speak of: the key shown is to be confirmed. A key the
  // user trusted before is the device's own earlier one: the banner says so, and until when.
  const auto before = trustedBefore_.empty() ? nullptr : &trustedBefore_.front();
  const auto shownBefore = std::ranges::find(trustedBefore_, shownKey_,
                                             &runtime::RuntimePeer::TrustedBefore::fingerprint);
  if (recordLost_) {
    title_->setContent("exclamationmark.shield", environment_.text("trust.recordLost"));
    help_->setText(environment_.text("trust.recordLostHelp"));
  } else if (before != nullptr) {
    const QString until = widgets::dateTimeText(before->until, environment_.language());
    title_->setContent("exclamationmark.shield", environment_.text("trust.trustedBeforeTitle"));
    help_->setText(choosing ? environment_.text("trust.trustedBeforeAmongHelp")
                                  .arg(until, wholeKeyCode(before->fingerprint).left(9))
                            : environment_.text("trust.trustedBeforeHelp").arg(until));
  } else {
    title_->setContent("exclamationmark.shield", environment_.text("trust.changedKey"));
    help_->setText(environment_.text("trust.changeHelp"));
  }
  const char* replace = recordLost_                           ? "trust.confirmKey"
                        : shownBefore != trustedBefore_.end() ? "trust.trustAgain"
                                                              : "trust.replace";
  replace_->setText(widgets::buttonTitle(environment_.text(replace)));
}

void KeyChangeBanner::forgetSettledDevices() {
  // Only devices whose keys wait keep places and choices: what the banner holds stays within the
  // runtime's bounds on waiting keys.
  const auto& peers = environment_.model().snapshot().peers;
  const auto settled = [&](const auto& entry) {
    return entry.first != contact_ && std::ranges::none_of(peers, [&](const auto& peer) {
             return peer.keyChanged && peer.id() == entry.first;
           });
  };
  std::erase_if(places_, settled);
  std::erase_if(chosen_, settled);
}

void KeyChangeBanner::placeKeys(const std::vector<std::string>& waiting) {
  if (waiting.empty()) {
    places_.erase(contact_);
    return;
  }
  // Each key keeps its place while it waits, and a newer one takes a place freed or comes last:
  // no key moves under the user's pointer, least of all the one chosen. The places are the
  // device's, not the banner's of the moment: they outlast another device shown meanwhile, a
  // moment with one key, and the window closed and shown again.
  std::vector<std::string> placed;
  for (auto& key : places_[contact_]) {
    const bool waits = std::ranges::find(waiting, key) != waiting.end();
    placed.push_back(waits ? std::move(key) : std::string());
  }
  for (const auto& key : waiting) {
    if (!keyCodeOf(key) || std::ranges::find(placed, key) != placed.end()) continue;
    const auto freed = std::ranges::find(placed, std::string());
    if (freed == placed.end()) {
      placed.push_back(key);
    } else {
      *freed = key;
    }
  }
  std::erase(placed, std::string());
  places_[contact_] = std::move(placed);
}

void KeyChangeBanner::showChoices(bool choosing, const std::string& chosenKey) {
  const auto placed = places_.find(contact_);
  choiceKeys_ = choosing && placed != places_.end() ? placed->second : std::vector<std::string>();
  while (choices_.size() < choiceKeys_.size()) {
    auto* choice = new QRadioButton(choiceArea_->widget());
    choice->setObjectName(QStringLiteral("trust.keyChoice"));
    choice->setFont(widgets::monospacedFontFor(widgets::TextStyle::caption, font()));
    // Tab reaches the keys just before the decisions, as they read: after the last stop before
    // Cancel (Qt orders only widgets that take focus).
    QWidget* before = choices_.empty() ? stopBefore(cancel_) : choices_.back();
    if (before) QWidget::setTabOrder(before, choice);
    choiceGroup_->addButton(choice, static_cast<int>(choices_.size()));
    choiceColumn_->addWidget(choice);
    choices_.push_back(choice);
  }
  // None checked unless the user chose: an exclusive group cannot uncheck its last button.
  choiceGroup_->setExclusive(false);
  for (size_t index = 0; index < choices_.size(); ++index) {
    auto* choice = choices_[index];
    const bool used = index < choiceKeys_.size();
    choice->setVisible(used);
    choice->setChecked(used && choiceKeys_[index] == chosenKey);
    if (used) choice->setText(wholeKeyCode(choiceKeys_[index]));
  }
  choiceGroup_->setExclusive(true);
  // One key is a Tab stop, the one checked or else the first, and the arrows move among them:
  // with none checked, Qt would leave no key a stop, and the keyboard could never choose.
  const auto checked = std::ranges::find_if(choices_, [](auto* c) { return c->isChecked(); });
  for (size_t index = 0; index < choices_.size(); ++index) {
    const bool stop = checked == choices_.end() ? index == 0 : choices_[index] == *checked;
    choices_[index]->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
  choiceArea_->setVisible(!choiceKeys_.empty());
  if (choiceKeys_.empty()) return;
  const int row = choices_.front()->sizeHint().height() + choiceColumn_->spacing();
  const int listed = static_cast<int>(choiceKeys_.size());
  const int height = listed <= kChoicesInView ? listed * row - choiceColumn_->spacing()
                                              : kChoicesInView * row + row / 2;
  choiceArea_->setFixedHeight(height);
  choiceArea_->setMinimumWidth(choiceArea_->widget()->minimumSizeHint().width() +
                               choiceArea_->verticalScrollBar()->sizeHint().width());
}

}  // namespace velmorine::workspace
