#pragma once

// The right-hand side of the main window: the storage and recovery banners, the notice of trust
// records set aside, the pane of the current section (the welcome view, or the selected peer's
// header, its key-change banner, the note that another device claimed its identifier, and its
// conversation; the transfers overview; the library), and the residence notice.

#include <QWidget>
#include <string>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/workspace/detail_panes.h"

class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velmorine::widgets {
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::workspace {

class BannerRoom;
class PaneSlot;
class ConversationHeader;
class KeyChangeBanner;
class KeyClaimNote;
class TrustRecordsNotice;
class WelcomeView;

class DetailArea : public QWidget {
  Q_OBJECT

 public:
  DetailArea(ViewEnvironment& environment, DetailPanes panes,
             FolderChooser chooseFolder = folderDialogChooser(), QWidget* parent = nullptr);

  // The width of the detail column, which decides the header's compact form.
  void setColumnWidth(int width);
  static constexpr int kCompactBelow = 820;

  QWidget* storageBanner() const { return storage_; }
  QWidget* recoveryBanner() const { return recovery_; }
  QPushButton* recoveryButton() const { return reauthorize_; }
  TrustRecordsNotice* setAsideNotice() const { return setAside_; }
  QWidget* residenceNotice() const { return residence_; }
  QToolButton* residenceDismiss() const { return dismiss_; }
  QWidget* currentPane() const;
  WelcomeView* welcome() const { return welcome_; }
  ConversationHeader* header() const { return header_; }
  KeyChangeBanner* keyChangeBanner() const { return banner_; }
  KeyClaimNote* keyClaimNote() const { return claim_; }
  QWidget* conversationPane() const { return conversation_; }
  // Hands the keyboard to the conversation's composer, when the conversation has one.
  void focusConversation();

 private:
  void refresh();

  ViewEnvironment& environment_;
  DetailPanes panes_;
  FolderChooser chooseFolder_;
  int columnWidth_ = kCompactBelow;

  widgets::SurfaceFrame* storage_;
  widgets::SymbolLabel* storageLabel_;
  widgets::SurfaceFrame* recovery_;
  widgets::TextLabel* recoveryLabel_;
  QPushButton* reauthorize_;
  TrustRecordsNotice* setAside_;
  QStackedWidget* stack_;
  QWidget* transfers_ = nullptr;
  QWidget* library_ = nullptr;
  QWidget* empty_;
  WelcomeView* welcome_;
  QWidget* peerPage_;
  ConversationHeader* header_;
  KeyChangeBanner* banner_;
  // The banner's room above the conversation, where it scrolls in a short window.
  BannerRoom* bannerRoom_;
  // Where the conversation stands, under the notes.
  PaneSlot* paneSlot_;
  KeyClaimNote* claim_;
  QWidget* conversation_ = nullptr;
  std::string conversationPeer_;
  QWidget* residence_;
  widgets::TextLabel* residenceLabel_;
  QToolButton* dismiss_;
};

}  // namespace velmorine::workspace
