/*
 * Builds the network group: the enable toggle, a status line, help captions, retry and reset
 * buttons, and a disclosure of discovery issues that exists only while the snapshot lists any.
 * refresh sets every text and visibility from the snapshot and the environment, then calls
 * syncIssues, which creates, refills or deletes the issue widgets. A retry click only marks a
 * flag; the next refresh turns it into the time shown under the button, which then stays.
 */
#include "Velmorine/settings/network_section.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "Velmorine/settings/return_key.h"
#include "Velmorine/settings/settings_view.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/network_status_text.h"

namespace velmorine::settings {

namespace {

widgets::TextLabel* caption(QWidget* parent, const char* name) {
  auto* label =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWrapping(true);
  return label;
}

}  // namespace

// With interface eth0, operation join and code 13 the line reads "eth0 · join · 13".
QString discoveryIssueLine(const network::DiscoveryIssue& issue) {
  return QString::fromStdString(issue.interface) + QStringLiteral(" \u00b7 ") +
         QString::fromStdString(issue.operation) + QStringLiteral(" \u00b7 ") +
         QString::number(issue.code);
}

NetworkSection::NetworkSection(SettingsView& view) : view_(view) {
  setObjectName(QStringLiteral("network.settings"));
  column_ = new QVBoxLayout(this);
  column_->setSpacing(8);

  toggle_ = new QCheckBox(this);
  toggle_->setObjectName(QStringLiteral("network.toggle"));
  clickOnReturn(toggle_);
  status_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  status_->setObjectName(QStringLiteral("network.status"));
  status_->setWrapping(true);
  permissionHelp_ = caption(this, "network.permissionHelp");
  // Linux has one help text: what a firewall must let through.
  systemHelp_ = caption(this, "network.legacyHelp");
  retry_ = new QPushButton(this);
  retry_->setObjectName(QStringLiteral("network.retry"));
  retry_->setAutoDefault(true);
  reset_ = new QPushButton(this);
  reset_->setObjectName(QStringLiteral("settings.resetDevices"));
  reset_->setAutoDefault(true);
  resetDescription_ = caption(this, "devices.resetDescription");

  column_->addWidget(toggle_);
  column_->addWidget(status_);
  column_->addWidget(permissionHelp_);
  column_->addWidget(systemHelp_);
  column_->addWidget(retry_, 0, Qt::AlignLeft);
  // A restart of networking that is already running changes nothing else on screen.
  retried_ = caption(this, "network.retried");
  retried_->hide();
  column_->addWidget(retried_);
  column_->addWidget(reset_, 0, Qt::AlignLeft);
  column_->addWidget(resetDescription_);

  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
    // The runtime is asked first, then the box is set back quietly to the snapshot's enabled
    // value, since toggled fires again on any unblocked setChecked.
    view_.model().runtime().setNetworkEnabled(on);
    // The toggle shows the runtime's state: the next snapshot moves it.
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(view_.model().snapshot().enabled);
  });
  connect(retry_, &QPushButton::clicked, this, [this] {
    // The flag lets the next refresh stamp the time; the runtime is asked to enable even when it
    // already is.
    retrying_ = true;
    view_.model().runtime().setNetworkEnabled(true);
  });
  connect(reset_, &QPushButton::clicked, this, [this] { view_.setConfirmDeviceReset(true); });
  refresh();
}

QList<QLabel*> NetworkSection::issueLines() const {
  if (issues_ == nullptr) return {};
  // Only the issue labels are direct QLabel children of issues_; with no disclosure there are
  // none.
  return issues_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

void NetworkSection::syncIssues() {
  const auto& issues = view_.model().snapshot().issues;
  // With no issues the disclosure and its lines are deleted and shownIssues_ cleared, so the next
  // issues build it again, closed, with fresh lines.
  if (issues.empty()) {
    delete details_;
    delete issues_;
    details_ = nullptr;
    issues_ = nullptr;
    shownIssues_.clear();
    return;
  }
  if (details_ == nullptr) {
    details_ = new QToolButton(this);
    details_->setObjectName(QStringLiteral("network.details"));
    clickOnReturn(details_);
    // Its checked state is whether the list is open; it starts closed, the list hidden.
    details_->setCheckable(true);
    details_->setChecked(false);
    details_->setAutoRaise(true);
    widgets::showKeyboardFocus(details_);
    details_->setFocusPolicy(Qt::StrongFocus);
    details_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details_->setArrowType(Qt::RightArrow);
    issues_ = new QWidget(this);
    issues_->setObjectName(QStringLiteral("network.issues"));
    auto* lines = new QVBoxLayout(issues_);
    lines->setContentsMargins(16, 0, 0, 0);
    lines->setSpacing(2);
    issues_->setVisible(false);
    connect(details_, &QToolButton::toggled, this, [this](bool open) {
      details_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      issues_->setVisible(open);
    });
    column_->addWidget(details_, 0, Qt::AlignLeft);
    column_->addWidget(issues_);
    // Made after the rest: Tab reaches it where it stands, after the reset.
    QWidget::setTabOrder(reset_, details_);
    // Widgets added after their parent is shown stay hidden until shown themselves.
    details_->show();
  }
  // The title is set on every sync so that a language change reaches it.
  details_->setText(view_.environment().text("network.details"));
  // An unchanged list keeps its lines; any difference deletes and recreates all of them.
  if (issues == shownIssues_) return;
  shownIssues_ = issues;
  qDeleteAll(issueLines());
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(widgets::fontFor(widgets::TextStyle::caption, font()).pointSizeF());
  for (const auto& issue : issues) {
    // Interface names come from the system: plain text, never markup.
    auto* line = new QLabel(issues_);
    line->setTextFormat(Qt::PlainText);
    line->setFont(mono);
    line->setText(discoveryIssueLine(issue));
    issues_->layout()->addWidget(line);
    line->show();
  }
}

void NetworkSection::refresh() {
  const auto& text = view_.environment();
  const auto& snapshot = view_.model().snapshot();
  setTitle(text.text("network.settings"));
  toggle_->setText(text.text("network.enable"));
  {
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(snapshot.enabled);
  }
  status_->setText(workspace::networkStatusText(text, snapshot));
  permissionHelp_->setText(text.text("network.permissionHelp"));
  permissionHelp_->setVisible(workspace::networkUnreachable(snapshot));
  systemHelp_->setText(text.text("network.legacyHelp"));
  retry_->setText(widgets::buttonTitle(text.text("network.retry")));
  // Nothing to try again while paused, or while the search works.
  retry_->setVisible(workspace::networkRetryOffered(snapshot));
  // std::exchange reads and clears the flag in one step, so only the first refresh after a click
  // stamps the time; later refreshes only rewrite it in the current language.
  if (std::exchange(retrying_, false)) retriedAt_ = QTime::currentTime();
  if (retriedAt_.isValid()) {
    retried_->setText(
        text.text("network.retried").arg(locale().toString(retriedAt_, QLocale::ShortFormat)));
  }
  retried_->setVisible(retriedAt_.isValid());
  reset_->setText(widgets::buttonTitle(text.text("devices.reset")));
  resetDescription_->setText(text.text("devices.resetDescription"));
  // The issues are synced last, after the other texts, from the same snapshot.
  syncIssues();
}

}  // namespace velmorine::settings
