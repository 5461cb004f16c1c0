#pragma once

// The warning under the header while a peer's key has changed, or is to be confirmed since its
// record was lost, or while a key the user trusted for it before presents itself again (which the
// banner says, with until when), with the code of that key: cancel (the banner goes, the
// conversation stays as it was, the key stays unresolved), trust the key shown, or keep it as a
// separate contact. The two decisions go to the runtime with the peer's wire identifier and the key
// shown, so that a key that presents itself after the user compared the code is not the one
// trusted. While others present keys in the device's name, every key that waits is listed by its
// code, for the user to choose the one its owner gave them: none is chosen for the user, and the
// decisions wait for a choice. The choice is held by the runtime while it waits, and by the banner
// too, whatever it shows meanwhile; should it wait no more, the banner says so and the decisions
// wait for a new choice. Codes are whole fingerprints: a stranger can make a key that shares a few
// digits with the device's, never one that shares them all.

#include <map>
#include <string>
#include <vector>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/workspace/view_environment.h"

class QButtonGroup;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class FittingButtonLayout;

class KeyChangeBanner : public widgets::SurfaceFrame {
  Q_OBJECT

 public:
  explicit KeyChangeBanner(ViewEnvironment& environment, QWidget* parent = nullptr);

  // The banner acts on this peer from now on.
  void setPeer(const runtime::RuntimePeer& peer);

  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* replaceButton() const { return replace_; }
  QPushButton* separateButton() const { return separate_; }
  FittingButtonLayout* buttonLayout() const { return buttons_; }
  // One for each key that waits while the user is to choose, each in the place it came to;
  // hidden ones past them.
  const std::vector<QRadioButton*>& keyChoices() const { return choices_; }

 private:
  void decide(bool separate);
  void choose(int index);
  // Gives each key of `waiting` its place among the device's, none while nothing waits.
  void placeKeys(const std::vector<std::string>& waiting);
  // Forgets the places and the choice of every device but the one shown whose keys wait no more.
  void forgetSettledDevices();
  // The title, the help and the decision's name, for the key shown or chosen.
  void tell(bool choosing);
  // Lists the device's keys in their places while the user is to choose, `chosenKey` checked.
  void showChoices(bool choosing, const std::string& chosenKey);

  ViewEnvironment& environment_;
  widgets::SymbolLabel* title_;
  widgets::TextLabel* help_;
  widgets::TextLabel* key_;
  widgets::TextLabel* code_;
  widgets::TextLabel* proof_;
  FittingButtonLayout* buttons_;
  QPushButton* cancel_;
  QPushButton* replace_;
  QPushButton* separate_;
  QScrollArea* choiceArea_;
  QVBoxLayout* choiceColumn_;
  QButtonGroup* choiceGroup_;
  std::vector<QRadioButton*> choices_;
  runtime::DeviceID device_;
  // The contact shown, whose places and choice these are: a contact kept apart of the same
  // device, with nothing to decide, leaves the device's own contact its choice.
  std::string contact_;
  // The key a decision names; empty while the user is to choose.
  std::string shownKey_;
  bool recordLost_ = false;
  // The keys that wait which the device was trusted with before (RuntimePeer::trustedBefore).
  std::vector<runtime::RuntimePeer::TrustedBefore> trustedBefore_;
  // The user's choice among a device's keys.
  struct Choice {
    // The key chosen, none before a choice.
    std::string key;
    // The key chosen waits no more, and no other was chosen since.
    bool gone = false;
  };
  // The choices by the contact whose keys wait: like the places, kept while those keys wait,
  // whatever the banner shows meanwhile, as the runtime holds the key chosen.
  std::map<std::string, Choice> chosen_;
  // The fingerprint behind each choice shown, in its place.
  std::vector<std::string> choiceKeys_;
  // The places of the keys that wait, by the contact whose keys they are.
  std::map<std::string, std::vector<std::string>> places_;
};

}  // namespace velmorine::workspace
