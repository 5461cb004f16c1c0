#include "Velmorine/workspace/security_inspector.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/button_fill.h"
#include "Velmorine/widgets/contrast.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/peer_identity.h"
#include "Velmorine/workspace/peer_status.h"
#include "Velmorine/workspace/safety_code_rows.h"

namespace velmorine::workspace {

namespace {

constexpr QRgb kDestructiveRed = qRgb(0xc0, 0x1c, 0x28);

}  // namespace

void setDestructive(QPushButton* button, bool destructive) {
  delete button->findChild<QObject*>(QStringLiteral("destructive.title"),
                                     Qt::FindDirectChildrenOnly);
  if (destructive) {
    // Red, moved as far from red as the fill the style draws behind the title needs to stay
    // readable, also after the appearance changes.
    widgets::followPaletteColour(button, QPalette::ButtonText,
                                 [button](const QPalette& palette, QPalette::ColorGroup group) {
                                   return widgets::readableOnButton(QColor(kDestructiveRed),
                                                                    *button, palette, group,
                                                                    widgets::kTextContrast);
                                 })
        ->setObjectName(QStringLiteral("destructive.title"));
  } else {
    // A palette that resolves nothing: every role comes from the parent again.
    button->setPalette(QPalette());
  }
  button->setProperty("destructive", destructive);
}

SecurityInspector::SecurityInspector(ViewEnvironment& environment, QWidget* parent)
    : QScrollArea(parent), environment_(environment) {
  setObjectName(QStringLiteral("security.inspector"));
  // Tab stops here, to scroll by keyboard.
  widgets::showKeyboardFocus(this);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(20);

  title_ =
      new widgets::SymbolLabel(widgets::TextStyle::headline, widgets::TextTone::primary, content);
  name_ = new widgets::TextLabel(widgets::TextStyle::title3, widgets::TextTone::primary, content);
  name_->setObjectName(QStringLiteral("security.name"));
  name_->setWrapping(true);
  name_->setSelectable(true);
  auto* status = new QWidget(content);
  auto* statusColumn = new QVBoxLayout(status);
  statusColumn->setContentsMargins(0, 0, 0, 0);
  statusColumn->setSpacing(8);
  connection_ =
      new widgets::SymbolLabel(widgets::TextStyle::callout, widgets::TextTone::primary, status);
  verification_ =
      new widgets::SymbolLabel(widgets::TextStyle::callout, widgets::TextTone::primary, status);
  statusColumn->addWidget(connection_);
  statusColumn->addWidget(verification_);
  codeHelp_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, content);
  codeHelp_->setWrapping(true);

  code_ = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary, content);
  code_->setObjectName(QStringLiteral("security.code"));
  // Fixed rows, never wrapped where the width happens to end.
  code_->setWrapping(false);
  code_->setSelectable(true);
  code_->setFont(widgets::monospacedFontFor(widgets::TextStyle::body, font()));
  verify_ = new QPushButton(content);
  verify_->setObjectName(QStringLiteral("security.verify"));
  connect_ = new QPushButton(content);
  connect_->setObjectName(QStringLiteral("security.connect"));
  for (auto* button : {verify_, connect_}) button->setAutoDefault(false);
  connect(verify_, &QPushButton::clicked, this, &SecurityInspector::openVerifyAlert);
  connect(connect_, &QPushButton::clicked, this, [this] {
    if (peer_) environment_.model().runtime().connectPeer(peer_->contact.device());
  });

  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  deviceTitle_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, content);
  deviceID_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::primary, content);
  deviceID_->setObjectName(QStringLiteral("security.deviceID"));
  deviceID_->setWrapping(true);
  deviceID_->setSelectable(true);
  deviceID_->setFont(widgets::monospacedFontFor(widgets::TextStyle::caption, font()));
  keyTitle_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, content);
  keyCode_ = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary, content);
  keyCode_->setObjectName(QStringLiteral("security.keyCode"));
  keyCode_->setSelectable(true);
  keyCode_->setFont(widgets::monospacedFontFor(widgets::TextStyle::body, font()));
  key_ = new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, content);
  key_->setObjectName(QStringLiteral("security.key"));
  key_->setWrapping(false);
  key_->setSelectable(true);
  // As high as the code's rows in their full size, whatever size fits them: the content's
  // height never follows the column's width, so the scroll bar never comes and goes with it.
  key_->setFont(widgets::monospacedFontFor(widgets::TextStyle::caption, font()));
  key_->setText(wholeKeyCode(std::string(64, '0')));
  key_->setMinimumHeight(key_->sizeHint().height());
  keyUnproven_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::primary, content);
  keyUnproven_->setObjectName(QStringLiteral("security.keyUnproven"));
  keyUnproven_->setWrapping(true);
  block_ = new QPushButton(content);
  block_->setObjectName(QStringLiteral("security.block"));
  block_->setAutoDefault(false);
  connect(block_, &QPushButton::clicked, this, &SecurityInspector::openBlockAlert);

  column->addWidget(title_);
  column->addWidget(name_);
  column->addWidget(status);
  column->addWidget(codeHelp_);
  column->addWidget(code_);
  column->addWidget(verify_, 0, Qt::AlignLeft);
  column->addWidget(connect_, 0, Qt::AlignLeft);
  column->addWidget(divider);
  column->addWidget(deviceTitle_);
  column->addWidget(deviceID_);
  // The code and the key it is taken from, one under the other.
  auto* key = new QVBoxLayout;
  key->setSpacing(4);
  key->addWidget(keyTitle_);
  key->addWidget(keyCode_);
  key->addWidget(key_);
  key->addWidget(keyUnproven_);
  column->addLayout(key);
  column->addWidget(block_, 0, Qt::AlignLeft);
  column->addStretch(1);
  setWidget(content);
}

bool SecurityInspector::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) fitKey();
  return QScrollArea::viewportEvent(event);
}

void SecurityInspector::fitKey() {
  // The whole code in the rows the banner and the settings show, never wrapped or cut: where the
  // column is short of a row (a scroll bar beside it, a larger font), in a smaller size of its
  // font.
  if (widget() == nullptr) return;
  const QFont full = widgets::monospacedFontFor(widgets::TextStyle::caption, font());
  const QString row = wholeKeyCode(std::string(64, '0')).section(QLatin1Char('\n'), 0, 0);
  const auto margins = widget()->layout()->contentsMargins();
  const int room = viewport()->width() - margins.left() - margins.right();
  QFont shown = full;
  // Not below the size at which a code stops reading as one.
  const qreal least = full.pointSizeF() * 0.7;
  while (QFontMetrics(shown).horizontalAdvance(row) > room && shown.pointSizeF() - 0.25 >= least) {
    shown.setPointSizeF(shown.pointSizeF() - 0.25);
  }
  if (key_->font() != shown) key_->setFont(shown);
}

void SecurityInspector::setPeer(const runtime::RuntimePeer& peer) {
  peer_ = peer;
  refresh();
}

void SecurityInspector::refresh() {
  if (!peer_) return;
  const auto& peer = *peer_;
  title_->setContent("lock.shield", environment_.text("security.details"));
  setAccessibleName(environment_.text("security.details"));
  name_->setText(peerName(peer, environment_));
  // The status the row and the header show, and what the connection is when that is all.
  const auto status = peerStatus(peer);
  QString connection = environment_.text(status.key);
  if (status.key == "peers.online" || status.key == "peers.offline") {
    if (peer.safetyCode) {
      connection += QStringLiteral(" \u00b7 ") + environment_.text("security.encrypted");
    } else if (status.online) {
      connection += QStringLiteral(" \u00b7 ") + environment_.text("security.notConnected");
    }
  }
  connection_->setContent(std::string(status.symbol), connection);
  switch (verificationOf(peer)) {
    case Verification::verified:
      verification_->setContent("checkmark.seal", environment_.text("security.verified"));
      break;
    case Verification::none:
      verification_->setContent("person.crop.circle.badge.questionmark",
                                environment_.text("security.unverified"));
      break;
  }
  codeHelp_->setText(environment_.text("security.codeHelp"));

  // The help speaks of a code shown below it: with no session there is none to compare.
  const bool hasCode = peer.safetyCode.has_value();
  codeHelp_->setVisible(hasCode);
  code_->setVisible(hasCode);
  verify_->setVisible(hasCode);
  if (hasCode) code_->setText(safetyCodeRows(QString::fromStdString(*peer.safetyCode)));
  verify_->setText(widgets::buttonTitle(environment_.text("security.verify")));
  verify_->setEnabled(!peer.verified);
  connect_->setVisible(!hasCode && status.online);
  connect_->setText(widgets::buttonTitle(environment_.text("security.connect")));

  deviceTitle_->setText(environment_.text("security.deviceID"));
  // The identifier the device calls itself by, as its owner would read it out; the key's code
  // tells its contacts apart.
  deviceID_->setText(QString::fromStdString(peer.contact.device().text()));
  keyTitle_->setText(environment_.text("security.key"));
  const auto code = keyCode(peer);
  keyCode_->setVisible(code.has_value());
  key_->setVisible(code.has_value());
  keyUnproven_->setVisible(!code);
  if (code) {
    keyCode_->setText(*code);
    key_->setText(wholeKeyCode(contactKeyFingerprint(peer)));
  } else {
    keyUnproven_->setText(environment_.text("security.keyUnproven"));
  }
  block_->setText(widgets::buttonTitle(
      environment_.text(peer.blocked ? "security.unblock" : "security.block")));
  setDestructive(block_, !peer.blocked);
}

void SecurityInspector::openVerifyAlert() {
  if (!peer_ || verifyAlert_) return;
  auto* alert = widgets::newAlert(this, QStringLiteral("security.verifyAlert"));
  alert->setWindowTitle(environment_.text("security.verify"));
  alert->setText(environment_.text("security.verifyHelp"));
  // The code in the same rows as the inspector's, to compare with the other device's.
  alert->setInformativeText(safetyCodeRows(QString::fromStdString(peer_->safetyCode.value_or(""))));
  if (auto* code = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    code->setFont(code_->font());
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  auto* cancel = alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                                  QMessageBox::RejectRole);
  auto* confirm = alert->addButton(widgets::buttonTitle(environment_.text("security.confirmMatch")),
                                   QMessageBox::AcceptRole);
  alert->setEscapeButton(cancel);
  alert->setDefaultButton(cancel);
  connect(confirm, &QPushButton::clicked, this,
          [this, contact = peer_->contact] { environment_.model().runtime().verifyPeer(contact); });
  verifyAlert_ = alert;
  alert->open();
}

void SecurityInspector::openBlockAlert() {
  if (!peer_ || blockAlert_) return;
  // The alert decides on the peer as it was when it opened.
  const bool blocked = peer_->blocked;
  const runtime::DeviceContact contact = peer_->contact;
  const QString title = environment_.text(blocked ? "security.unblock" : "security.block");
  // The question names the device; the help says what this choice does, blocking or not.
  QString question = environment_.text(blocked ? "security.unblockDevice" : "security.blockDevice")
                         .arg(peerName(*peer_, environment_));
  // Under the name, the line that tells it from another device of the same name, as in its row.
  if (const auto line = disambiguationLine(
          *peer_, SharedNames(environment_.model().snapshot().peers), environment_)) {
    question += QLatin1Char('\n') + *line;
  }
  const QString help = environment_.text(blocked ? "security.unblockHelp" : "security.blockHelp");
  auto* alert = widgets::newAlert(this, QStringLiteral("security.blockAlert"));
  alert->setWindowTitle(title);
  alert->setText(question);
  alert->setInformativeText(help);
  auto* cancel = alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                                  QMessageBox::RejectRole);
  auto* confirm = alert->addButton(widgets::buttonTitle(title), QMessageBox::AcceptRole);
  alert->setEscapeButton(cancel);
  alert->setDefaultButton(cancel);
  connect(confirm, &QPushButton::clicked, this, [this, contact, blocked] {
    environment_.model().runtime().setPeerBlocked(contact, !blocked);
  });
  blockAlert_ = alert;
  alert->open();
}

}  // namespace velmorine::workspace
