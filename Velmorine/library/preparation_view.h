#pragma once

// The composer's attachments: the items picked for the next message while they are imported and
// prepared, their count and size once prepared, and why their preparation failed, with the
// package consent and the hint to choose a recipient. It keeps no state of its own; everything
// follows the preparation it observes.

#include <QWidget>
#include <memory>

#include "Velmorine/workspace/attachment_preparation.h"
#include "Velmorine/workspace/view_environment.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::library {

class PreparationView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 50;
  static constexpr int kGreatestListHeight = 112;

  PreparationView(workspace::ViewEnvironment& environment,
                  std::shared_ptr<workspace::AttachmentPreparation> preparation,
                  QWidget* parent = nullptr);

  void setPreparation(std::shared_ptr<workspace::AttachmentPreparation> preparation);
  // Shows the preparation's current state.
  void refresh();

  QScrollArea* list() const { return list_; }

 private:
  void rebuildRows(const std::vector<transfer::ContentUrl>& selections);
  void remove(const transfer::ContentUrl& url);

  workspace::ViewEnvironment& environment_;
  std::shared_ptr<workspace::AttachmentPreparation> preparation_;
  std::shared_ptr<void> observation_;
  std::vector<transfer::ContentUrl> shownSelections_;

  QScrollArea* list_;
  QWidget* listContent_;
  QVBoxLayout* listColumn_;
  QWidget* summaryRow_;
  widgets::TextLabel* summary_;
  QPushButton* clear_;
  QWidget* progressRow_;
  QProgressBar* spinner_;
  widgets::TextLabel* progressText_;
  QPushButton* cancel_;
  QWidget* failureRow_;
  widgets::SymbolLabel* failure_;
  QPushButton* failureButton_;
  QCheckBox* consent_;
  widgets::TextLabel* recipientHint_;
};

}  // namespace velmorine::library
