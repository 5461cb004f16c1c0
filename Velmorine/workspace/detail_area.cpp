/*
 * Builds the right-hand column from top to bottom: the storage banner, the recovery banner with
 * its re-authorise button, the set-aside notice, a stack of section pages, and the residence bar.
 * The stack starts with two pages. The empty page holds the welcome view above a preparation pane.
 * The peer page holds the header, a divider, the key-change banner in its room, the claim note and
 * the pane slot. The transfers and library pages are made from the DetailPanes factories on first
 * need and kept from then on. One refresh, run on each relevant model publication and on width
 * changes, sets visibility and texts and picks the page. The conversation pane is replaced only
 * when the selected peer's identity changes.
 */
#include "Velmorine/workspace/detail_area.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/banner_room.h"
#include "Velmorine/workspace/conversation_header.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/key_change_banner.h"
#include "Velmorine/workspace/key_claim_note.h"
#include "Velmorine/workspace/trust_records_notice.h"
#include "Velmorine/workspace/welcome_view.h"

namespace velmorine::workspace {

namespace {

// The bar under the panes: the window's colour a shade darker, with a separator line above.
class BarBackground final : public QWidget {
 public:
  explicit BarBackground(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // darker(104) divides the window colour's value by 1.04; the Mid line across the top is the
    // separator.
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(104));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(rect().topLeft(), rect().topRight());
  }
};

// A plain horizontal line in the palette's Mid role, placed under the conversation header.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// Moves the controls of `moved` that Tab reaches, in their order, after the last such control
// of `before`.
void tabAfter(QWidget* before, QWidget* moved) {
  // Only widgets with the TabFocus bit count; ClickFocus and NoFocus widgets are left out.
  const auto tabbable = [](QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) != 0; };
  QWidget* last = nullptr;
  std::vector<QWidget*> controls;
  // Walks the window's whole focus chain once, from the widget after the window back around to it.
  // last ends as the final tab stop inside `before`, and controls gathers the stops inside `moved`
  // in chain order.
  for (QWidget* widget = before->window()->nextInFocusChain(); widget != before->window();
       widget = widget->nextInFocusChain()) {
    if (!tabbable(widget)) continue;
    if (before->isAncestorOf(widget)) last = widget;
    if (moved->isAncestorOf(widget)) controls.push_back(widget);
  }
  // Chains each control after the previous one. For example, with `before` ending at A and `moved`
  // holding B then C, the order becomes A, B, C. With no stop in `before`, only the order among
  // the moved controls is set.
  for (QWidget* control : controls) {
    if (last != nullptr) QWidget::setTabOrder(last, control);
    last = control;
  }
}

}  // namespace

DetailArea::DetailArea(ViewEnvironment& environment, DetailPanes panes, FolderChooser chooseFolder,
                       QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      panes_(std::move(panes)),
      chooseFolder_(std::move(chooseFolder)) {
  setObjectName(QStringLiteral("detail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Shown for an unavailable store or a history of a newer version; refresh picks the text.
  storage_ = new widgets::SurfaceFrame(environment_, widgets::SurfaceKind::warning, 0, false, this);
  storage_->setObjectName(QStringLiteral("storage.banner"));
  auto* storageRow = new QHBoxLayout(storage_);
  storageRow->setContentsMargins(12, 12, 12, 12);
  storageLabel_ =
      new widgets::SymbolLabel(widgets::TextStyle::callout, widgets::TextTone::primary, storage_);
  storageRow->addWidget(storageLabel_);
  column->addWidget(storage_);

  recovery_ =
      new widgets::SurfaceFrame(environment_, widgets::SurfaceKind::warning, 0, false, this);
  recovery_->setObjectName(QStringLiteral("storage.recoveryBanner"));
  auto* recoveryRow = new QHBoxLayout(recovery_);
  recoveryRow->setContentsMargins(12, 12, 12, 12);
  recoveryLabel_ =
      new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, recovery_);
  recoveryLabel_->setWrapping(true);
  reauthorize_ = new QPushButton(recovery_);
  reauthorize_->setObjectName(QStringLiteral("storage.reauthorize"));
  reauthorize_->setAutoDefault(false);
  // The chooser gets a QPointer to the model, so an answer that arrives after the model is gone
  // does nothing. A dismissed chooser, with no folder, does nothing too.
  connect(reauthorize_, &QPushButton::clicked, this, [this] {
    chooseFolder_(window(), [model = QPointer<WorkspaceModel>(&environment_.model())](
                                std::optional<std::filesystem::path> folder) {
      if (model && folder) model->runtime().recoverReceives(*folder);
    });
  });
  recoveryRow->addWidget(recoveryLabel_, 1, Qt::AlignTop);
  recoveryRow->addWidget(reauthorize_, 0, Qt::AlignTop);
  column->addWidget(recovery_);

  setAside_ = new TrustRecordsNotice(environment_, this);
  column->addWidget(setAside_);

  stack_ = new QStackedWidget(this);
  stack_->setObjectName(QStringLiteral("detail.section"));
  empty_ = new QWidget(stack_);
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  emptyColumn->setSpacing(0);
  welcome_ = new WelcomeView(environment_, empty_);
  emptyColumn->addWidget(welcome_, 1);
  // The preparation pane comes from the factory and is inset by 20 on each side, below the welcome
  // view, which takes the stretch.
  auto* preparation = panes_.makePreparation(environment_, empty_);
  auto* preparationRow = new QHBoxLayout;
  preparationRow->setContentsMargins(20, 0, 20, 0);
  preparationRow->addWidget(preparation);
  emptyColumn->addLayout(preparationRow);
  stack_->addWidget(empty_);

  peerPage_ = new QWidget(stack_);
  auto* peerColumn = new QVBoxLayout(peerPage_);
  peerColumn->setContentsMargins(0, 0, 0, 0);
  peerColumn->setSpacing(0);
  header_ = new ConversationHeader(environment_, peerPage_);
  peerColumn->addWidget(header_);
  peerColumn->addWidget(divider(peerPage_));
  banner_ = new KeyChangeBanner(environment_, peerPage_);
  // The banner lives in its own room above the pane slot; the room is told which pane it stands
  // over.
  bannerRoom_ = new BannerRoom(banner_, peerPage_);
  peerColumn->addWidget(bannerRoom_);
  claim_ = new KeyClaimNote(environment_, peerPage_);
  peerColumn->addWidget(claim_);
  paneSlot_ = new PaneSlot(peerPage_);
  // Stretch 1: the conversation takes all the height the notes leave.
  peerColumn->addWidget(paneSlot_, 1);
  bannerRoom_->setPane(paneSlot_);
  stack_->addWidget(peerPage_);
  column->addWidget(stack_, 1);

  residence_ = new BarBackground(this);
  residence_->setObjectName(QStringLiteral("lifecycle.residence"));
  auto* residenceRow = new QHBoxLayout(residence_);
  residenceRow->setContentsMargins(12, 12, 12, 12);
  residenceRow->setSpacing(8);
  auto* residenceSymbol =
      new widgets::DecorativeSymbol("menubar.rectangle", widgets::TextStyle::caption, residence_);
  residenceLabel_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, residence_);
  residenceLabel_->setWrapping(true);
  dismiss_ = new QToolButton(residence_);
  dismiss_->setObjectName(QStringLiteral("action.dismiss"));
  widgets::usePlainButtonStyle(dismiss_);
  // StrongFocus lets Tab reach the dismiss button as well as a click.
  dismiss_->setFocusPolicy(Qt::StrongFocus);
  connect(dismiss_, &QToolButton::clicked, this,
          [this] { environment_.model().setShowResidenceNotice(false); });
  residenceRow->addWidget(residenceSymbol, 0, Qt::AlignTop);
  residenceRow->addWidget(residenceLabel_, 1, Qt::AlignTop);
  residenceRow->addWidget(dismiss_, 0, Qt::AlignTop);
  column->addWidget(residence_);

  auto& model = environment_.model();
  for (auto signal :
       {&WorkspaceModel::snapshotPublished, &WorkspaceModel::sectionPublished,
        &WorkspaceModel::selectedPeerIDPublished, &WorkspaceModel::showResidenceNoticePublished,
        &WorkspaceModel::dismissedSetAsidePublished,
        &WorkspaceModel::keyChangeCancelledPublished}) {
    // Every one of these publications runs the same full refresh.
    connect(&model, signal, this, &DetailArea::refresh);
  }
  // Runs once now, so the area is filled before any publication arrives.
  refresh();
}

void DetailArea::setColumnWidth(int width) {
  // An unchanged width costs nothing. Since the width starts at kCompactBelow, the header is not
  // compact until a narrower width is set.
  if (width == columnWidth_) return;
  columnWidth_ = width;
  refresh();
}

void DetailArea::focusConversation() {
  // qobject_cast yields null when the factory made a pane of another type, and then nothing takes
  // focus.
  auto* conversation = qobject_cast<ConversationView*>(conversation_);
  if (conversation != nullptr && conversation->isVisible()) conversation->focusComposer();
}

QWidget* DetailArea::currentPane() const { return stack_->currentWidget(); }

void DetailArea::refresh() {
  auto& model = environment_.model();
  const auto& snapshot = model.snapshot();
  // A history of a later version is not damaged, and the banner says which it is.
  const bool newerHistory = snapshot.status == "storage.newerHistory";
  storage_->setVisible(newerHistory || snapshot.status == "storage.unavailable");
  storageLabel_->setContent(
      "exclamationmark.triangle",
      environment_.text(newerHistory ? "storage.newerHistory" : "storage.unavailable"));
  recovery_->setVisible(snapshot.recoveryNeeded);
  // Texts are set on every refresh, so they follow a change of language.
  recoveryLabel_->setText(environment_.text("storage.recoveryNeeded"));
  reauthorize_->setText(widgets::buttonTitle(environment_.text("storage.reauthorize")));
  setAside_->setVisible(model.showsSetAsideNotice());
  setAside_->setJournals(snapshot.setAsideJournals);

  switch (model.section()) {
    case WorkspaceSection::transfers:
      // Each section page is made and added to the stack only once, then reused.
      if (transfers_ == nullptr) {
        transfers_ = panes_.makeTransfers(environment_, stack_);
        stack_->addWidget(transfers_);
      }
      stack_->setCurrentWidget(transfers_);
      break;
    case WorkspaceSection::received:
      if (library_ == nullptr) {
        library_ = panes_.makeLibrary(environment_, stack_);
        stack_->addWidget(library_);
      }
      stack_->setCurrentWidget(library_);
      break;
    case WorkspaceSection::conversation:
      if (const auto* peer = model.selectedPeer()) {
        // A decision or a Cancel hides the banner that held the keyboard (a dismissal, the note),
        // and Qt would hand it on to the history list: the composer takes it, ready for the next
        // text.
        QWidget* heldBy = nullptr;
        // Which note held the keyboard is noted before setPeer and setVisible below can hide it.
        for (QWidget* note : std::initializer_list<QWidget*>{bannerRoom_, claim_}) {
          if (note->isAncestorOf(QApplication::focusWidget())) heldBy = note;
        }
        // For example, a width of 800 gives the compact header, and 820 the full one.
        header_->setPeer(*peer, columnWidth_ < kCompactBelow);
        // The banner room shows only while the key changed and the change was not cancelled.
        bannerRoom_->setVisible(peer->keyChanged && !model.keyChangeCancelled());
        banner_->setPeer(*peer);
        claim_->setPeer(*peer);
        // The same peer keeps its pane; a new peer's pane replaces the old one, which is deleted
        // first.
        if (conversation_ == nullptr || conversationPeer_ != peer->id()) {
          delete conversation_;
          conversation_ = panes_.makeConversation(environment_, *peer, paneSlot_);
          conversationPeer_ = peer->id();
          paneSlot_->setPane(conversation_);
          // Made after the window, it would come last for Tab: it reads after the notes.
          tabAfter(claim_, conversation_);
        }
        stack_->setCurrentWidget(peerPage_);
        // Focus is handed on only when the note that held it is no longer visible within the peer
        // page.
        if (heldBy != nullptr && !heldBy->isVisibleTo(peerPage_)) focusConversation();
      } else {
        // With no peer selected, the pane goes and the stored identity is cleared, so the next
        // selection always makes a new pane.
        if (conversation_ != nullptr) {
          delete conversation_;
          conversation_ = nullptr;
          conversationPeer_.clear();
        }
        stack_->setCurrentWidget(empty_);
      }
      break;
  }

  // The residence bar follows the model's flag; its dismiss button clears that flag, which
  // publishes and brings refresh back here.
  residence_->setVisible(model.showResidenceNotice());
  residenceLabel_->setText(environment_.text("lifecycle.residence"));
  dismiss_->setIcon(widgets::symbolIcon("xmark", style()));
  dismiss_->setAccessibleName(environment_.text("action.dismiss"));
}

}  // namespace velmorine::workspace
