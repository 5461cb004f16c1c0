#pragma once

// The warning above the panes when opening the store set a journal of trust changes aside: which
// changes could not be read, or were not applied and why, and where they were kept, and that the
// devices whose keys they held are met anew (a device the user knew asks for its key to be
// confirmed). It stays until the user dismisses it.

#include <vector>

#include "Velmorine/store/trust_journal.h"
#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/workspace/view_environment.h"

class QPushButton;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class TrustRecordsNotice : public widgets::SurfaceFrame {
  Q_OBJECT

 public:
  explicit TrustRecordsNotice(ViewEnvironment& environment, QWidget* parent = nullptr);

  // Says what these journals lost, in the current language.
  void setJournals(const std::vector<store::SetAsideJournal>& journals);

  widgets::SymbolLabel* titleLabel() const { return title_; }
  widgets::TextLabel* lostLabel() const { return lost_; }
  widgets::TextLabel* helpLabel() const { return help_; }
  QPushButton* dismissButton() const { return dismiss_; }

 private:
  ViewEnvironment& environment_;
  widgets::SymbolLabel* title_;
  widgets::TextLabel* lost_;
  widgets::TextLabel* help_;
  QPushButton* dismiss_;
};

// What the notice says was lost of `journal`, in the current language.
QString setAsideText(const widgets::TextEnvironment& environment,
                     const store::SetAsideJournal& journal);

}  // namespace velmorine::workspace
