#pragma once

// What the system knows about one peer's authenticity: its status as its row and header say it,
// whether the connection is encrypted and the key verified, the safety code to compare, the
// device identifier, the key a handshake proved with the code that tells apart devices of names
// alike, and the actions verify, connect and block or unblock. Every value comes from the peer of
// the latest snapshot; every action is one runtime call. The two confirmations are the view's own
// state; each acts on the peer as it stood when the confirmation opened.

#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <optional>

#include "Velmorine/workspace/view_environment.h"
class QPushButton;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class SecurityInspector : public QScrollArea {
  Q_OBJECT

 public:
  explicit SecurityInspector(ViewEnvironment& environment, QWidget* parent = nullptr);

  void setPeer(const runtime::RuntimePeer& peer);
  const std::optional<runtime::RuntimePeer>& peer() const { return peer_; }

  bool verifyConfirmation() const { return verifyAlert_ != nullptr; }
  bool blockConfirmation() const { return blockAlert_ != nullptr; }
  QMessageBox* verifyAlert() const { return verifyAlert_; }
  QMessageBox* blockAlert() const { return blockAlert_; }

  QPushButton* verifyButton() const { return verify_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* blockButton() const { return block_; }
  widgets::SymbolLabel* connectionLabel() const { return connection_; }
  widgets::SymbolLabel* verificationLabel() const { return verification_; }
  widgets::TextLabel* codeLabel() const { return code_; }
  widgets::TextLabel* codeHelpLabel() const { return codeHelp_; }
  widgets::TextLabel* deviceIDLabel() const { return deviceID_; }
  widgets::TextLabel* keyCodeLabel() const { return keyCode_; }
  widgets::TextLabel* keyLabel() const { return key_; }
  widgets::TextLabel* keyUnprovenLabel() const { return keyUnproven_; }

  static constexpr int kColumnWidth = 264;

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  void refresh();
  // Sizes the key's whole code to the column.
  void fitKey();
  void openVerifyAlert();
  void openBlockAlert();

  ViewEnvironment& environment_;
  std::optional<runtime::RuntimePeer> peer_;
  widgets::SymbolLabel* title_;
  widgets::TextLabel* name_;
  widgets::SymbolLabel* connection_;
  widgets::SymbolLabel* verification_;
  widgets::TextLabel* codeHelp_;
  widgets::TextLabel* code_;
  QPushButton* verify_;
  QPushButton* connect_;
  widgets::TextLabel* deviceTitle_;
  widgets::TextLabel* deviceID_;
  widgets::TextLabel* keyTitle_;
  widgets::TextLabel* keyCode_;
  widgets::TextLabel* key_;
  widgets::TextLabel* keyUnproven_;
  QPushButton* block_;
  QPointer<QMessageBox> verifyAlert_;
  QPointer<QMessageBox> blockAlert_;
};

// A button that reads as destructive (red text), or not.
void setDestructive(QPushButton* button, bool destructive);

}  // namespace velmorine::workspace
