#pragma once

// The card of one transfer: what is sent or received, how far it has come, how it ended, and
// the actions its state allows: accept an offer into the default or a chosen folder, decline,
// cancel, retry a batch waiting in the outbox, and reveal a received item. Everything it shows
// follows from the transfer value of the latest snapshot and from its small state, which its
// host keeps per transfer so that a card rebuilt by a later snapshot carries on.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/workspace/view_environment.h"

class QBoxLayout;
class QProgressBar;
class QPushButton;
class QLabel;

namespace velmorine::widgets {
class DecorativeSymbol;
class SymbolLabel;
class TextLabel;
}  // namespace velmorine::widgets

namespace velmorine::library {

class TransferCardHub;
class TransferItemRow;

// What a card remembers of itself; one per transfer, held by the card's host.
class TransferCardState : public QObject {
  Q_OBJECT

 public:
  int itemPage = 0;
  // While the user pages: the tallest the items were at `pagedWidth`, which every page keeps, so
  // that a shorter page moves nothing under the pointer.
  int pagedWidth = -1;
  int pagedHeight = 0;
  // From a press of Accept or Save As until the folder is known or the dialog closed.
  bool choosing = false;
  // Why the default receive folder was not obtained at the last attempt.
  std::optional<transfer::ContentFailure::Case> destinationError;

  void announce() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();
};

// The states of the cards a host shows, by transfer id.
class TransferCardStates {
 public:
  std::shared_ptr<TransferCardState> stateFor(const std::string& transferID);
  // Forgets the states of transfers no longer listed.
  void keepOnly(const std::vector<std::string>& transferIDs);

 private:
  std::map<std::string, std::shared_ptr<TransferCardState>> states_;
};

// Asks for a folder, starting at `start` when given; answers with it, or with none when the
// user cancelled.
using DestinationChooser =
    std::function<void(QWidget* parent, std::optional<std::filesystem::path> start,
                       std::function<void(std::optional<std::filesystem::path>)> chosen)>;

// A window-modal folder dialog (the toolkit's own, so that it behaves the same everywhere).
DestinationChooser folderDestinationChooser();

// Shows the item in the file manager; `done` runs on the main thread with whether it was shown.
using ItemRevealer =
    std::function<void(const std::filesystem::path& item, std::function<void(bool shown)> done)>;
ItemRevealer desktopItemRevealer();

struct TransferCardParts {
  DestinationChooser chooseDestination = folderDestinationChooser();
  ItemRevealer reveal = desktopItemRevealer();
};

class TransferCard : public widgets::SurfaceFrame {
  Q_OBJECT

 public:
  static constexpr int kItemsPerPage = 8;
  static constexpr int kGreatestWidth = 520;
  static constexpr int kProgressSteps = 10000;

  TransferCard(workspace::ViewEnvironment& environment, std::shared_ptr<TransferCardState> state,
               bool embedded, TransferCardParts parts = {}, QWidget* parent = nullptr);
  ~TransferCard() override;

  // Another transfer with its state, for a host that reuses the card.
  void showTransfer(const transfer::RuntimeTransfer& transfer,
                    std::shared_ptr<TransferCardState> state);
  // The value of the latest snapshot; a value equal to the shown one costs a comparison.
  void setTransfer(const transfer::RuntimeTransfer& transfer);
  const transfer::RuntimeTransfer& transfer() const { return transfer_; }
  const std::shared_ptr<TransferCardState>& state() const { return state_; }

  // A snapshot changed the language, or may list the container this card waits for; the hub
  // of the model's cards calls it.
  void followSnapshot();

  // The controls' actions, as the buttons run them.
  void accept();
  void saveAs();

  // The transfer's name for one item, else "n items": how the card and the overview name it.
  static QString title(const workspace::ViewEnvironment& environment,
                       const transfer::RuntimeTransfer& transfer);

  // bytes/total scaled to 0…10,000, bytes clamped to the total, a total of 0 counted as 1.
  static int progressValue(std::uint64_t bytes, std::uint64_t total);

  std::vector<TransferItemRow*> rows() const { return rows_; }

 private:
  void refresh();
  void retranslate();
  // An incoming batch that committed while the store does not list its container yet.
  bool awaitsContainer() const;
  // An outgoing batch waiting in the outbox, and one that an earlier batch holds back there.
  bool queued() const;
  bool heldBack() const;
  void refreshRows();
  // The page of items shown: the one the user turned to, or the last there is.
  int shownPage() const;
  // Previous (-1) or Next (1).
  void turnPage(int step);
  // The items' indices in the order the card lists them, made again when the items or the
  // language change.
  const std::vector<std::size_t>& itemOrder();
  void refreshProgress();
  QPushButton* makeButton(const char* objectName);
  // Says that the file manager did not show the received item.
  void alertRevealFailed();

  workspace::ViewEnvironment& environment_;
  QPointer<TransferCardHub> hub_;
  std::shared_ptr<TransferCardState> state_;
  QMetaObject::Connection stateConnection_;
  bool embedded_;
  TransferCardParts parts_;
  transfer::RuntimeTransfer transfer_;
  bool hasTransfer_ = false;
  std::optional<store::ReceiveIndexEntry> received_;
  std::string language_;
  // Whether the state line says that an earlier batch holds this one back.
  bool heldBack_ = false;

  widgets::DecorativeSymbol* direction_;
  widgets::TextLabel* title_;
  widgets::TextLabel* stateLabel_;
  QWidget* items_;
  QBoxLayout* itemColumn_;
  std::vector<TransferItemRow*> rows_;
  transfer::TransferItems orderedItems_;
  std::string orderedLanguage_;
  std::vector<std::size_t> itemOrder_;
  QWidget* paging_;
  QPushButton* previous_;
  widgets::TextLabel* position_;
  QPushButton* next_;
  widgets::TextLabel* notKept_;
  QProgressBar* progress_;
  widgets::TextLabel* byteText_;
  widgets::SymbolLabel* error_;
  QWidget* decision_;
  widgets::SymbolLabel* destinationError_;
  QPushButton* accept_;
  QPushButton* reject_;
  QPushButton* saveAs_;
  widgets::TextLabel* defaultDestination_;
  QWidget* retryRow_;
  QPushButton* retry_;
  QPushButton* retryCancel_;
  QPushButton* cancel_;
  widgets::TextLabel* confirmationHelp_;
  QPushButton* revealButton_;
};

}  // namespace velmorine::library
