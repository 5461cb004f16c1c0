#pragma once

// The network section: networking on and off, its status and the help about what may block
// discovery, a restart, the reset of every known device (confirmed by the settings window), and
// the discovery problems the runtime reports, one line each.

#include <QGroupBox>
#include <QString>
#include <QTime>

#include "Velmorine/runtime/runtime_snapshot.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmorine::widgets {
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {}

namespace velmorine::settings {

class SettingsView;

// "<interface> · <operation> · <code>".
QString discoveryIssueLine(const network::DiscoveryIssue& issue);

class NetworkSection : public QGroupBox {
  Q_OBJECT

 public:
  explicit NetworkSection(SettingsView& view);

  void refresh();

  QCheckBox* networkToggle() const { return toggle_; }
  widgets::TextLabel* statusLine() const { return status_; }
  widgets::TextLabel* permissionHelp() const { return permissionHelp_; }
  QPushButton* retryButton() const { return retry_; }
  // When the runtime last answered "network.retry"; hidden until it has.
  widgets::TextLabel* retriedLine() const { return retried_; }
  QPushButton* resetButton() const { return reset_; }
  // None while the snapshot lists no issue.
  QToolButton* detailsButton() const { return details_; }
  // The issue lines, in the snapshot's order (shown while the details are open).
  QList<QLabel*> issueLines() const;

 private:
  void syncIssues();

  SettingsView& view_;
  QVBoxLayout* column_ = nullptr;
  QCheckBox* toggle_ = nullptr;
  widgets::TextLabel* status_ = nullptr;
  widgets::TextLabel* permissionHelp_ = nullptr;
  widgets::TextLabel* systemHelp_ = nullptr;
  QPushButton* retry_ = nullptr;
  widgets::TextLabel* retried_ = nullptr;
  // Set from a press of "network.retry" until the next snapshot, whose time the line then shows.
  bool retrying_ = false;
  QTime retriedAt_;
  QPushButton* reset_ = nullptr;
  widgets::TextLabel* resetDescription_ = nullptr;
  QToolButton* details_ = nullptr;
  QWidget* issues_ = nullptr;
  std::vector<network::DiscoveryIssue> shownIssues_;
};

}  // namespace velmorine::settings
