/*
 * Builds the sidebar column and keeps it in step with the workspace model. Texts looked up by key,
 * the peer list and the network footer are filled in refresh, which runs at construction and on
 * each published snapshot or unread change. Selection runs both ways: syncSelection mirrors the
 * model's conversation selection into the list, while user selections, clicks and Return write
 * back into the model. The syncing_ flag is set while the view changes the list itself, so
 * selectionChangedByUser and chooseRow ignore those changes. Every action is a call on the model
 * or its runtime.
 */
#include "Velmorine/workspace/sidebar_view.h"

#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/widgets/wrapping_button.h"
#include "Velmorine/workspace/network_status_text.h"
#include "Velmorine/workspace/peer_list_model.h"

namespace velmorine::workspace {

namespace {

// A flat button as wide as its title: the style widens a push button with a short title (two
// characters of Chinese) and centres the title in it, while the sidebar's buttons read down its
// left edge in every language.
QToolButton* sidebarButton(const char* name, bool withIcon, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  // Without an icon, a title beside one would stand in the middle of the icon's room and its own.
  button->setToolButtonStyle(withIcon ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
  // Icons take the style's push-button icon size, not the tool button's own.
  const int icon = button->style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, button);
  button->setIconSize(QSize(icon, icon));
  // Strong focus: the buttons take focus by click as well as by Tab.
  button->setFocusPolicy(Qt::StrongFocus);
  widgets::usePlainButtonStyle(button);
  return button;
}

}  // namespace

SidebarView::SidebarView(ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
  setObjectName(QStringLiteral("sidebar"));
  setMinimumWidth(kMinimumWidth);
  setMaximumWidth(kMaximumWidth);
  // Top to bottom: brand, this device, peers title, list, section buttons, divider, network
  // footer; only the list stretches.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Brand header.
  auto* brand = new QWidget(this);
  auto* brandRow = new QHBoxLayout(brand);
  brandRow->setContentsMargins(20, 20, 20, 20);
  brandRow->setSpacing(10);
  auto* brandSymbol = new widgets::DecorativeSymbol("arrow.up.arrow.down.square.fill",
                                                    widgets::TextStyle::title, brand);
  brandRow->addWidget(brandSymbol);
  auto* brandText = new QVBoxLayout;
  brandText->setSpacing(2);
  auto* product =
      new widgets::TextLabel(widgets::TextStyle::headline, widgets::TextTone::primary, brand);
  // The product's name is the one text that is not looked up by key.
  product->setText(QStringLiteral("Velmorine"));
  subtitle_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, brand);
  subtitle_->setObjectName(QStringLiteral("brand.subtitle"));
  // Wrapped between words where the column is narrow (Russian's is longer than the column),
  // never cut, and never widening the sidebar.
  subtitle_->setWrapping(true);
  brandText->addWidget(product);
  brandText->addWidget(subtitle_);
  brandRow->addLayout(brandText, 1);
  column->addWidget(brand);

  // This device's name.
  auto* device = new QWidget(this);
  auto* deviceColumn = new QVBoxLayout(device);
  deviceColumn->setContentsMargins(20, 0, 20, 12);
  deviceColumn->setSpacing(6);
  thisDevice_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, device);
  deviceName_ = new widgets::WrappingButton(environment_, widgets::TextStyle::body, device);
  deviceName_->setObjectName(QStringLiteral("deviceName.edit"));
  deviceName_->setMaximumLines(2);
  deviceName_->setTrailingSymbol("pencil", widgets::TextStyle::caption);
  // Clicking the name and the hint's rename link make the same model call.
  connect(deviceName_, &QAbstractButton::clicked, this,
          [this] { environment_.model().editDeviceName(); });
  // Shown by refresh only while the name is a fallback and its hint has not been dismissed.
  hint_ = new QWidget(device);
  auto* hintColumn = new QVBoxLayout(hint_);
  hintColumn->setContentsMargins(0, 0, 0, 0);
  hintColumn->setSpacing(4);
  hintText_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, hint_);
  hintText_->setWrapping(true);
  rename_ = new QPushButton(hint_);
  rename_->setObjectName(QStringLiteral("deviceName.renameAction"));
  notNow_ = new QPushButton(hint_);
  notNow_->setObjectName(QStringLiteral("deviceName.notNow"));
  for (auto* button : {rename_, notNow_}) {
    button->setFont(widgets::fontFor(widgets::TextStyle::caption, font()));
    widgets::useLinkButtonStyle(button);
  }
  connect(rename_, &QPushButton::clicked, this, [this] { environment_.model().editDeviceName(); });
  connect(notNow_, &QPushButton::clicked, this, &SidebarView::dismissHint);
  auto* hintActions = new QHBoxLayout;
  hintActions->setContentsMargins(0, 0, 0, 0);
  hintActions->setSpacing(12);
  hintActions->addWidget(rename_);
  hintActions->addWidget(notNow_);
  hintActions->addStretch(1);
  hintColumn->addWidget(hintText_);
  hintColumn->addLayout(hintActions);
  deviceColumn->addWidget(thisDevice_);
  deviceColumn->addWidget(deviceName_);
  deviceColumn->addWidget(hint_);
  column->addWidget(device);

  // Peer list.
  peersTitle_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this);
  peersTitle_->setWeight(QFont::Bold);
  peersTitle_->setContentsMargins(16, 4, 16, 4);
  column->addWidget(peersTitle_);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("peers.list"));
  peers_ = new PeerListModel(environment_, list_);
  list_->setModel(peers_);
  list_->setItemDelegate(new PeerRowDelegate(list_));
  // Single selection: syncSelection and selectionChangedByUser read only the first selected index.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Tab leaves the list instead of stepping through rows; the arrows do that.
  list_->setTabKeyNavigation(false);
  widgets::useSidebarListBackground(list_);
  // An empty list draws no focused row.
  widgets::showKeyboardFocus(list_);
  // eventFilter moves the current row with the focus.
  list_->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, &SidebarView::showRowMenu);
  // Fires for the view's own changes too; syncing_ makes the slot ignore those.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &SidebarView::selectionChangedByUser);
  // A click on the row already selected while another section shows, or while its changed key's
  // banner was put away, selects it again, and Return chooses the keyboard's current row as a
  // click would. Either means the user is to write; the arrows only move through the list, which
  // keeps the keyboard.
  for (auto signal : {&QAbstractItemView::clicked, &QAbstractItemView::activated}) {
    connect(list_, signal, this, [this](const QModelIndex& index) {
      chooseRow(index);
      // A row without a peer id announces no conversation.
      if (!index.data(kPeerIDRole).toString().isEmpty()) Q_EMIT conversationActivated();
    });
  }
  column->addWidget(list_, 1);

  // Section buttons.
  auto* sections = new QWidget(this);
  auto* sectionColumn = new QVBoxLayout(sections);
  sectionColumn->setContentsMargins(16, 16, 16, 16);
  sectionColumn->setSpacing(10);
  transfers_ = sidebarButton("section.transfers", true, sections);
  library_ = sidebarButton("section.received", true, sections);
  for (auto* button : {transfers_, library_}) sectionColumn->addWidget(button, 0, Qt::AlignLeft);
  connect(transfers_, &QToolButton::clicked, this,
          [this] { environment_.model().setSection(WorkspaceSection::transfers); });
  connect(library_, &QToolButton::clicked, this,
          [this] { environment_.model().setSection(WorkspaceSection::received); });
  column->addWidget(sections);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  // Network footer.
  auto* footer = new QWidget(this);
  auto* footerColumn = new QVBoxLayout(footer);
  footerColumn->setContentsMargins(16, 16, 16, 16);
  footerColumn->setSpacing(10);
  networkState_ =
      new widgets::SymbolLabel(widgets::TextStyle::callout, widgets::TextTone::primary, footer);
  networkState_->setObjectName(QStringLiteral("network.state"));
  // A status that says why the network cannot be reached is longer than the sidebar is wide.
  networkState_->label()->setWrapping(true);
  networkToggle_ = new QPushButton(footer);
  networkToggle_->setObjectName(QStringLiteral("network.toggle"));
  networkToggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(networkToggle_, &QPushButton::clicked, this, [this] {
    auto& model = environment_.model();
    // The new state is read from the snapshot at click time: enabled becomes paused, paused
    // becomes enabled.
    model.runtime().setNetworkEnabled(!model.snapshot().enabled);
  });
  addFiles_ = new widgets::WrappingButton(environment_, widgets::TextStyle::body, footer);
  addFiles_->setObjectName(QStringLiteral("transfer.add"));
  addFiles_->setSurface(widgets::WrappingButton::Surface{widgets::SurfaceKind::subtle, 6});
  addFiles_->setPadding(6);
  connect(addFiles_, &QAbstractButton::clicked, this,
          [this] { environment_.model().addAttachments(); });
  settings_ = sidebarButton("settings.open", false, footer);
  widgets::applyTone(settings_, widgets::TextTone::secondary);
  connect(settings_, &QToolButton::clicked, this,
          [this] { environment_.model().revealSettings(); });
  footerColumn->addWidget(networkState_);
  footerColumn->addWidget(networkToggle_);
  footerColumn->addWidget(addFiles_);
  footerColumn->addWidget(settings_, 0, Qt::AlignLeft);
  column->addWidget(footer);

  auto& model = environment_.model();
  // Snapshots and unread counts rebuild every text and the list; selection and section changes
  // only re-sync which row is selected.
  connect(&model, &WorkspaceModel::snapshotPublished, this, &SidebarView::refresh);
  connect(&model, &WorkspaceModel::unreadPublished, this, &SidebarView::refresh);
  connect(&model, &WorkspaceModel::selectedPeerIDPublished, this, &SidebarView::syncSelection);
  connect(&model, &WorkspaceModel::sectionPublished, this, &SidebarView::syncSelection);
  // Fills everything from the snapshot the model holds now; later publications call it again.
  refresh();
}

// Width from the constant, height from the layout's own hint; the layout keeps the width within
// the minimum and maximum set above.
QSize SidebarView::sizeHint() const { return {kIdealWidth, QWidget::sizeHint().height()}; }

void SidebarView::refresh() {
  const auto& snapshot = environment_.model().snapshot();
  const auto& preferences = snapshot.preferences;
  subtitle_->setText(environment_.text("brand.subtitle"));
  thisDevice_->setText(environment_.text("deviceName.thisDevice"));
  deviceName_->setTitle(QString::fromStdString(preferences.displayName));
  widgets::setToolTipText(deviceName_, environment_.text("deviceName.rename"));
  // Example: a fallback name with no naming preferences shows the hint; with hintDismissed set it
  // is hidden; a name that is not a fallback hides it whatever the preferences say.
  const bool hint = snapshot.deviceNameUsesFallback &&
                    (!preferences.deviceNaming || !preferences.deviceNaming->hintDismissed);
  hint_->setVisible(hint);
  hintText_->setText(environment_.text("deviceName.hint"));
  rename_->setText(widgets::buttonTitle(environment_.text("deviceName.renameAction")));
  notNow_->setText(widgets::buttonTitle(environment_.text("deviceName.notNow")));
  peersTitle_->setText(environment_.text("peers.title"));
  list_->setAccessibleName(environment_.text("peers.title"));
  transfers_->setText(widgets::buttonTitle(environment_.text("transfers.title")));
  transfers_->setIcon(widgets::symbolIcon("arrow.up.arrow.down", style()));
  library_->setText(widgets::buttonTitle(environment_.text("library.title")));
  library_->setIcon(widgets::symbolIcon("tray.full", style()));
  // Networking that cannot reach the network is not "on": the line says what the welcome card
  // and the settings say.
  if (networkUnreachable(snapshot)) {
    networkState_->setContent("exclamationmark.triangle",
                              networkStatusText(environment_, snapshot));
  } else {
    networkState_->setContent(
        snapshot.enabled ? "network" : "pause.circle",
        environment_.text(snapshot.enabled ? "network.enabled" : "network.paused"));
  }
  networkToggle_->setText(widgets::buttonTitle(
      environment_.text(snapshot.enabled ? "network.pause" : "network.enable")));
  // Hidden only while networking is paused and the model says it cannot start, so Pause always
  // shows and Enable only when it can act.
  networkToggle_->setVisible(snapshot.enabled || environment_.model().networkingCanStart());
  addFiles_->setTitle(environment_.text("transfer.add"));
  settings_->setText(widgets::buttonTitle(environment_.text("settings.title")));

  // syncing_ covers the list model's rebuild, so selection changes it causes are not taken as the
  // user's; syncSelection then puts the model's selection back on the rebuilt rows.
  syncing_ = true;
  peers_->refresh();
  syncing_ = false;
  syncSelection();
}

void SidebarView::syncSelection() {
  const auto selection = environment_.model().conversationSelection();
  // No selection, or one the list does not hold (rowOf below zero), gives an invalid index, which
  // clears the list's selection.
  const int row = selection ? peers_->rowOf(*selection) : -1;
  auto* selectionModel = list_->selectionModel();
  const QModelIndex wanted = row >= 0 ? peers_->index(row) : QModelIndex();
  const auto selected = selectionModel->selectedIndexes();
  // Nothing to do when the list already matches: both empty, or exactly the wanted row selected.
  if ((selected.isEmpty() && !wanted.isValid()) ||
      (selected.size() == 1 && selected.front() == wanted)) {
    return;
  }
  syncing_ = true;
  if (wanted.isValid()) {
    selectionModel->select(wanted, QItemSelectionModel::ClearAndSelect);
  } else {
    selectionModel->clearSelection();
  }
  // The current row is the one assistive technology hears as focused.
  selectionModel->setCurrentIndex(list_->hasFocus() ? wanted : QModelIndex(),
                                  QItemSelectionModel::NoUpdate);
  syncing_ = false;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
  // Assistive technology hears the list's current row as focused whether the list has the focus
  // or not: the list has a current row only while it has the focus, the selected one when it
  // takes it, so that the arrows move on from there.
  if (watched == list_ && event->type() == QEvent::FocusIn) {
    const auto selected = list_->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
      list_->selectionModel()->setCurrentIndex(selected.front(), QItemSelectionModel::NoUpdate);
    }
  } else if (watched == list_ && event->type() == QEvent::FocusOut &&
             static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    // Any other focus loss clears the current row; a popup, such as the row menu, keeps it.
    list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  // Every event passes on; the filter only moves the current row.
  return QWidget::eventFilter(watched, event);
}

void SidebarView::selectionChangedByUser() {
  // Changes made by refresh or syncSelection come from the model and are not sent back to it.
  if (syncing_) return;
  const auto selected = list_->selectionModel()->selectedIndexes();
  auto& model = environment_.model();
  if (selected.isEmpty()) {
    // An emptied selection clears the model's conversation selection.
    model.setConversationSelection(std::nullopt);
    return;
  }
  const QString id = selected.front().data(kPeerIDRole).toString();
  // A row without a peer id leaves the model as it is.
  if (id.isEmpty()) return;
  // The peer already shown in the conversation section asks nothing of the model; the same peer
  // while another section shows is sent again.
  if (model.selectedPeerID() == id.toStdString() &&
      model.section() == WorkspaceSection::conversation) {
    return;
  }
  model.setConversationSelection(id.toStdString());
}

void SidebarView::chooseRow(const QModelIndex& index) {
  const QString id = index.data(kPeerIDRole).toString();
  if (syncing_ || id.isEmpty()) return;
  auto& model = environment_.model();
  // A click or Return reaches here even on the row already selected, where no selection change
  // fires: it is sent again when the model's conversation selection differs or the changed key's
  // banner was put away.
  if (model.conversationSelection() != id.toStdString() || model.keyChangeCancelled()) {
    model.setConversationSelection(id.toStdString());
  }
}

void SidebarView::showRowMenu(const QPoint& position) {
  const QModelIndex at = list_->indexAt(position);
  // A request off any row, as from the keyboard, falls back to the current row; with none, the row
  // is -1, its index invalid, and openRowMenu returns.
  openRowMenu(at.isValid() ? at.row() : list_->currentIndex().row());
}

void SidebarView::openRowMenu(int row) {
  const QModelIndex index = peers_->index(row);
  const QString id = index.data(kPeerIDRole).toString();
  if (!index.isValid() || id.isEmpty()) return;
  // Made once and refilled on each opening; clear deletes the menu's own actions along with their
  // connections.
  if (rowMenu_ == nullptr) {
    rowMenu_ = new QMenu(this);
    rowMenu_->setObjectName(QStringLiteral("peers.rowMenu"));
  }
  rowMenu_->clear();
  auto* details = rowMenu_->addAction(widgets::buttonTitle(environment_.text("security.details")));
  details->setObjectName(QStringLiteral("security.details"));
  auto* clear = rowMenu_->addAction(widgets::buttonTitle(environment_.text("conversation.clear")));
  clear->setObjectName(QStringLiteral("conversation.clear"));
  // The id is captured at opening, so the actions act on that peer even if the list changes while
  // the menu is up.
  const std::string contact = id.toStdString();
  // Each first selects the row's peer (which runs the selection change), then raises its flag.
  connect(details, &QAction::triggered, this, [this, contact] {
    environment_.model().setSelectedPeerID(contact);
    environment_.model().setSecurityDetailsVisible(true);
  });
  connect(clear, &QAction::triggered, this, [this, contact] {
    environment_.model().setSelectedPeerID(contact);
    environment_.model().setClearConfirmation(true);
  });
  // Placed at the centre of the row, whether opened by mouse or keyboard.
  rowMenu_->popup(list_->viewport()->mapToGlobal(list_->visualRect(index).center()));
}

void SidebarView::dismissHint() {
  environment_.model().runtime().updatePreferences([](store::AppPreferences& preferences) {
    // Sets the flag only on existing naming preferences; the hint stays until refresh sees the
    // flag in a published snapshot.
    if (preferences.deviceNaming) preferences.deviceNaming->hintDismissed = true;
  });
}

}  // namespace velmorine::workspace
