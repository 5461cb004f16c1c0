#pragma once

// The conversation pane while no peer is selected: a greeting, networking to switch on when it
// is off, the network status (with the permission hint while the network cannot be reached) and
// a way to the settings, and the privacy note. Centred in the pane; scrolls when the pane is lower
// than its content.

#include <QScrollArea>

#include "Velmorine/workspace/view_environment.h"

class QPushButton;

namespace velmorine::widgets {
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class WelcomeView : public QScrollArea {
  Q_OBJECT

 public:
  explicit WelcomeView(ViewEnvironment& environment, QWidget* parent = nullptr);

  QPushButton* enableButton() const { return enable_; }
  QPushButton* settingsButton() const { return settings_; }
  widgets::TextLabel* statusLabel() const { return status_; }
  widgets::TextLabel* permissionLabel() const { return permission_; }

 private:
  void refresh();

  ViewEnvironment& environment_;
  widgets::TextLabel* title_;
  widgets::TextLabel* body_;
  QPushButton* enable_;
  widgets::TextLabel* status_;
  widgets::TextLabel* permission_;
  QPushButton* settings_;
  widgets::TextLabel* privacy_;
};

}  // namespace velmorine::workspace
