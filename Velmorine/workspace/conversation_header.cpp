/*
 * Builds the header row above a conversation and fills it for one peer. The constructor lays out
 * the symbol, the name, the disambiguation line, the status with its warning symbol, the inspector
 * button and the actions menu, and wires the buttons to the model. All texts, including tooltips,
 * accessible names and the menu's clear action, are set only in setPeer, so the header stays blank
 * until that is called. setPeer rebuilds SharedNames only when the snapshot's peer names differ
 * from the names it was last built from.
 */
#include "Velmorine/workspace/conversation_header.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/peer_identity.h"
#include "Velmorine/workspace/peer_status.h"

namespace velmorine::workspace {

ConversationHeader::ConversationHeader(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
  setObjectName(QStringLiteral("conversation.header"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(12);
  symbol_ = new widgets::DecorativeSymbol({}, widgets::TextStyle::title2, this);
  row->addWidget(symbol_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  name_ = new widgets::TextLabel(widgets::TextStyle::headline, widgets::TextTone::primary, this);
  name_->setElided(true);
  // The Ignored horizontal policy lets the layout shrink the name below its text width; elision
  // shortens the text instead of widening the header.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Under the name, as in the peer's row: what tells it from another device of the same name.
  line_ = new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this);
  line_->setObjectName(QStringLiteral("conversation.disambiguation"));
  line_->setElided(true);
  line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Stays hidden until setPeer finds a disambiguation line for the peer.
  line_->hide();
  status_ = new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this);
  statusSymbol_ = new widgets::DecorativeSymbol({}, widgets::TextStyle::caption, this);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(4);
  statusRow->addWidget(statusSymbol_);
  statusRow->addWidget(status_, 1);
  texts->addWidget(name_);
  texts->addWidget(line_);
  texts->addLayout(statusRow);
  row->addLayout(texts, 1);

  inspector_ = new QToolButton(this);
  inspector_->setObjectName(QStringLiteral("conversation.inspector"));
  widgets::usePlainButtonStyle(inspector_);
  widgets::useSymbolIcon(inspector_, "sidebar.right");
  inspector_->setFocusPolicy(Qt::StrongFocus);
  connect(inspector_, &QToolButton::clicked, this, [this] {
    auto& model = environment_.model();
    // compact_ is the value given to the last setPeer. In compact mode the button opens the
    // security details instead of toggling the inspector column.
    if (compact_) {
      model.setSecurityDetailsVisible(true);
    } else {
      model.setInspectorVisible(!model.inspectorVisible());
    }
  });
  row->addWidget(inspector_);

  actions_ = new QToolButton(this);
  actions_->setObjectName(QStringLiteral("conversation.actions"));
  widgets::usePlainButtonStyle(actions_);
  widgets::useSymbolIcon(actions_, "ellipsis.circle");
  actions_->setFocusPolicy(Qt::StrongFocus);
  // InstantPopup opens the menu on a plain click, with no separate arrow.
  actions_->setPopupMode(QToolButton::InstantPopup);
  actions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  menu_ = new QMenu(actions_);
  menu_->setObjectName(QStringLiteral("conversation.actionsMenu"));
  clear_ = menu_->addAction(QString());
  clear_->setObjectName(QStringLiteral("conversation.clear"));
  // This only asks the model to show a confirmation; nothing is cleared here.
  connect(clear_, &QAction::triggered, this,
          [this] { environment_.model().setClearConfirmation(true); });
  actions_->setMenu(menu_);
  row->addWidget(actions_);
}

void ConversationHeader::setPeer(const runtime::RuntimePeer& peer, bool compact) {
  compact_ = compact;
  symbol_->setSymbol(peer.symbolName());
  const QString name = peerName(peer, environment_);
  name_->setText(name);
  widgets::setToolTipText(name_, name);
  // Which names are shared changes only with a name.
  const auto& peers = environment_.model().snapshot().peers;
  // Compares each peer's name with the cached names one by one. An added, removed, reordered or
  // renamed peer rebuilds both sharedAmong_ and shared_; a change to status alone keeps the cached
  // SharedNames.
  if (!std::ranges::equal(peers, sharedAmong_, {}, &runtime::RuntimePeer::name)) {
    sharedAmong_.clear();
    for (const auto& listed : peers) sharedAmong_.push_back(listed.name);
    shared_ = SharedNames(peers);
  }
  const auto line = disambiguationLine(peer, shared_, environment_);
  line_->setText(line.value_or(QString()));
  line_->setVisible(line.has_value());
  const auto status = peerStatus(peer);
  status_->setText(environment_.text(status.key));
  // The symbol is set and shown only while the status is a warning; otherwise it is cleared and
  // hidden.
  statusSymbol_->setSymbol(status.warning ? std::string(status.symbol) : std::string());
  statusSymbol_->setVisible(status.warning);
  // Texts are read again from the environment on every call, so a change of language shows on the
  // next setPeer.
  const QString details = environment_.text("security.details");
  widgets::setToolTipText(inspector_, details);
  inspector_->setAccessibleName(details);
  actions_->setAccessibleName(environment_.text("conversation.actions"));
  clear_->setText(widgets::buttonTitle(environment_.text("conversation.clear")));
}

}  // namespace velmorine::workspace
