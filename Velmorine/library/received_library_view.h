#pragma once

// The received section: pick one received container, browse its folders a page at a time,
// preview a file (image, audio or video, text or PDF), open it with its default application,
// show it or the container in the file manager, move the whole container to the trash, and
// reconnect a container whose folder was moved. All file access goes through the browser;
// every path handed to the desktop is verified again just before.
//
// Its parts live beside it: the desktop it asks (received_library_desktop), the picker's list
// and labels (received_library_picker_model), the folder list (received_library_listing), the
// previews (received_library_preview_host), the building of its sections
// (received_library_sections.cpp, with the chosen container's in
// received_library_container.cpp) and the actions with their alerts
// (received_library_actions.cpp).

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "Velmorine/library/received_browser.h"
#include "Velmorine/library/received_library_desktop.h"
#include "Velmorine/library/received_library_picker_model.h"
#include "Velmorine/workspace/view_environment.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::library {

class MediaPreview;
class QuickLookPreview;
class ReceivedLibraryListing;
class ReceivedPreviewHost;

class ReceivedLibraryView : public QWidget {
  Q_OBJECT

 public:
  ReceivedLibraryView(workspace::ViewEnvironment& environment,
                      LibraryDesktop desktop = systemLibraryDesktop(),
                      ReceivedBrowser::Queues queues = {}, QWidget* parent = nullptr);
  ~ReceivedLibraryView() override;

  ReceivedBrowser& browser() { return browser_; }
  const std::optional<core::Uuid>& entryID() const { return entryID_; }
  // What choosing in the picker does.
  void choose(std::optional<core::Uuid> id);
  std::optional<store::ReceiveIndexEntry> selectedEntry() const;

  // min(max(height − 400, 96), 220).
  static int previewHeight(int viewHeight);

  // The actions as their buttons and alerts run them.
  void reveal();
  void openSelected();
  void trashContainer();
  void reconnect();

  QComboBox* picker() const { return picker_; }
  QTreeWidget* listing() const;
  MediaPreview* mediaPreview() const;
  QuickLookPreview* quickLook() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The sections, top to bottom, as the constructor builds them.
  void buildHeader(QVBoxLayout* column);
  void buildEmptyState(QVBoxLayout* column);
  void buildContent(QVBoxLayout* column);
  void buildPicker();
  QVBoxLayout* buildContainer();
  void buildContainerActions(QVBoxLayout* containerColumn);
  void buildPathBar(QVBoxLayout* containerColumn);
  void buildListing(QVBoxLayout* containerColumn);
  void buildPageRow(QVBoxLayout* containerColumn);
  void buildItemActions(QVBoxLayout* containerColumn);
  void buildErrorSection();
  void followModel();

  void refreshFromSnapshot();
  void refreshBrowser();
  void refreshPreview();
  void retranslate();
  void rebuildPicker();
  void keepFocusFrom(QWidget* leaving, bool stays);
  void askToTrash();
  void askToOpen();
  void enter(QTreeWidgetItem* item);

  workspace::ViewEnvironment& environment_;
  LibraryDesktop desktop_;
  ReceivedBrowser browser_;
  std::optional<core::Uuid> entryID_;
  std::string language_;
  ReceivedPickerModel pickerModel_;
  // Whether the snapshot lists the chosen entry.
  bool entryPresent_ = false;
  bool snapshotDirty_ = true;
  bool rebuildingPicker_ = false;

  widgets::TextLabel* title_;
  QLabel* count_;
  QWidget* emptyState_;
  widgets::SymbolLabel* empty_;
  QWidget* content_;
  QComboBox* picker_;
  widgets::TextLabel* pickerLabel_;
  QWidget* container_;
  QBoxLayout* contentColumn_;
  QPushButton* revealButton_;
  QPushButton* trashButton_;
  QToolButton* up_;
  widgets::TextLabel* pathText_;
  QToolButton* refresh_;
  std::unique_ptr<ReceivedLibraryListing> listing_;
  QWidget* pageRow_;
  QPushButton* previous_;
  QPushButton* next_;
  std::unique_ptr<ReceivedPreviewHost> previews_;
  QPushButton* browse_;
  QPushButton* preview_;
  QPushButton* open_;
  QProgressBar* spinner_;
  QWidget* errorSection_;
  widgets::TextLabel* errorText_;
  QPushButton* reconnect_;
};

}  // namespace velmorine::library
