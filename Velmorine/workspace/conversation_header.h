#pragma once

// The header above a conversation: the peer's symbol, name (with the line that tells it from a
// device of the same name, as in its row) and status (after a warning symbol while a changed key
// waits for the user), the inspector button
// (which toggles the inspector column, or in a narrow window opens the security-details sheet),
// and the conversation's actions menu.

#include <QWidget>
#include <string>
#include <vector>

#include "Velmorine/workspace/peer_identity.h"
#include "Velmorine/workspace/view_environment.h"

class QMenu;
class QToolButton;

namespace velmorine::widgets {
class DecorativeSymbol;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class ConversationHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ConversationHeader(ViewEnvironment& environment, QWidget* parent = nullptr);

  // Shows `peer`; `compact` while the detail column is narrower than 820 pixels.
  void setPeer(const runtime::RuntimePeer& peer, bool compact);
  bool compact() const { return compact_; }

  QToolButton* inspectorButton() const { return inspector_; }
  QToolButton* actionsButton() const { return actions_; }
  QMenu* actionsMenu() const { return menu_; }
  widgets::TextLabel* nameLabel() const { return name_; }
  widgets::TextLabel* disambiguationLabel() const { return line_; }
  widgets::TextLabel* statusLabel() const { return status_; }
  widgets::DecorativeSymbol* statusSymbol() const { return statusSymbol_; }

 private:
  ViewEnvironment& environment_;
  widgets::DecorativeSymbol* symbol_;
  widgets::TextLabel* name_;
  widgets::TextLabel* line_;
  widgets::TextLabel* status_;
  widgets::DecorativeSymbol* statusSymbol_;
  QToolButton* inspector_;
  QToolButton* actions_;
  QMenu* menu_;
  QAction* clear_;
  bool compact_ = false;
  // The snapshot's names that `shared_` was made from.
  std::vector<std::string> sharedAmong_;
  SharedNames shared_;
};

}  // namespace velmorine::workspace
