#pragma once

// The note under the header when another device presented itself as this one and the device
// proved the key the user trusts since (RuntimePeer::claim): nothing was changed and nothing is
// asked, but the user reads when it happened and that key's whole code, so that a new key of the
// device can be compared with its owner before it is trusted. Dismissed, it goes.

#include <string>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/workspace/view_environment.h"

class QToolButton;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class KeyClaimNote : public widgets::SurfaceFrame {
  Q_OBJECT

 public:
  explicit KeyClaimNote(ViewEnvironment& environment, QWidget* parent = nullptr);

  // Shown for a peer with a claim, hidden for one without.
  void setPeer(const runtime::RuntimePeer& peer);

  widgets::TextLabel* textLabel() const { return text_; }
  widgets::TextLabel* codeLabel() const { return code_; }
  QToolButton* dismissButton() const { return dismiss_; }

 private:
  ViewEnvironment& environment_;
  widgets::SymbolLabel* title_;
  widgets::TextLabel* text_;
  widgets::TextLabel* code_;
  QToolButton* dismiss_;
  runtime::DeviceID device_;
};

}  // namespace velmorine::workspace
