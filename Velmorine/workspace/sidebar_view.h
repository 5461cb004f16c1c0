#pragma once

// The left column of the main window: the product's name, this device's name with a way to change
// it (and a hint while it is a generated one, with a way to rename it there), the peer list, the
// buttons of the transfers and library sections, and the network footer. It keeps nothing of its
// own: it shows the model and acts through it.

#include <QWidget>

#include "Velmorine/workspace/view_environment.h"

class QListView;
class QMenu;
class QPushButton;
class QToolButton;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
class WrappingButton;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class PeerListModel;

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarView(ViewEnvironment& environment, QWidget* parent = nullptr);

  QListView* peerList() const { return list_; }
  PeerListModel* peerListModel() const { return peers_; }
  // The context menu of a row (made on first use, refilled for each row it opens on).
  QMenu* rowMenu() const { return rowMenu_; }
  // Fills the row menu for the peer of `row` and pops it up beside the row.
  void openRowMenu(int row);

  static constexpr int kMinimumWidth = 200;
  static constexpr int kIdealWidth = 240;
  static constexpr int kMaximumWidth = 280;

  QSize sizeHint() const override;

 Q_SIGNALS:
  // A row was clicked or activated (Return): the user means to write.
  void conversationActivated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void syncSelection();
  void selectionChangedByUser();
  void chooseRow(const QModelIndex& index);
  void showRowMenu(const QPoint& position);
  void dismissHint();

  ViewEnvironment& environment_;
  widgets::TextLabel* subtitle_;
  widgets::TextLabel* thisDevice_;
  widgets::WrappingButton* deviceName_;
  QWidget* hint_;
  widgets::TextLabel* hintText_;
  QPushButton* rename_;
  QPushButton* notNow_;
  widgets::TextLabel* peersTitle_;
  QListView* list_;
  PeerListModel* peers_;
  QToolButton* transfers_;
  QToolButton* library_;
  widgets::SymbolLabel* networkState_;
  QPushButton* networkToggle_;
  widgets::WrappingButton* addFiles_;
  QToolButton* settings_;
  QMenu* rowMenu_ = nullptr;
  bool syncing_ = false;
};

}  // namespace velmorine::workspace
