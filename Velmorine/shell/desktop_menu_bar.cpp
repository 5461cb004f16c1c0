/*
 * Builds the desktop menu bar from text keys rather than fixed titles. Each menu and action stores
 * its key in a property, and refresh() looks every key up in the application's texts, setting a
 * title only where it changed. Refresh runs on every published snapshot, every change of the
 * selected peer and every menu opening. It also swaps the keys of the two entries that follow
 * state (full screen and network) and enables the conversation entries only while a peer is
 * selected. Edit entries act on the focused widget by invoking its slot by name, and menus and
 * actions are kept in maps by key.
 */
#include "Velmorine/shell/desktop_menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <tuple>

#include "Velmorine/shell/menu_localization.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::shell {

namespace {

// The Edit menu's entries: key suffix, the slot of the focused widget, the shortcut.
struct EditEntry {
  const char* suffix;
  // The name of the focused widget's method that runEditCommand invokes; "delete" is handled there
  // instead.
  const char* slot;
  // Empty for delete, which then gets no shortcut.
  QKeySequence shortcut;
};

const std::array<EditEntry, 7>& editEntries() {
  // Built once on first use and shared by every menu bar.
  static const std::array<EditEntry, 7> entries = {{
      {"undo", "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"redo", "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {"cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
      {"copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
      {"paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
      {"delete", "delete", QKeySequence()},
      {"selectAll", "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
  }};
  return entries;
}

QWidget* activeWindow() {
  if (QWidget* window = QApplication::activeWindow()) return window;
  return nullptr;
}

}  // namespace

void runEditCommand(const char* slot) {
  QWidget* focus = QApplication::focusWidget();
  // With no focused widget, the command does nothing.
  if (focus == nullptr) return;
  if (std::string_view(slot) == "delete") {
    // Text fields have no slot of that name: delete removes the selection.
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
      // QLineEdit::del() removes the character right of the cursor when nothing is selected, so it
      // runs only with a selection.
      if (line->hasSelectedText()) line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
      text->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
      plain->textCursor().removeSelectedText();
    }
    return;
  }
  // For example, slot "copy" is looked up as "copy()"; a focused widget without that method, such
  // as a button, ignores the command.
  if (focus->metaObject()->indexOfMethod(
          QMetaObject::normalizedSignature((std::string(slot) + "()").c_str())) >= 0) {
    QMetaObject::invokeMethod(focus, slot);
  }
}

DesktopMenuBar::DesktopMenuBar(workspace::ViewEnvironment& environment, QMenuBar* bar,
                               Actions actions)
    : QObject(bar), environment_(environment), bar_(bar), actions_(std::move(actions)) {
  auto& model = environment_.model();

  // The application menu keeps the product's name.
  auto* application = bar_->addMenu(QStringLiteral("Velmorine"));
  application->setObjectName(QStringLiteral("menu.application"));
  menus_["Velmorine"] = application;
  // Every action callback may be empty and is checked before it is called.
  addAction(application, "menu.standard.about", {}, [this] {
    if (actions_.showAbout) actions_.showAbout();
  });
  application->addSeparator();
  addAction(application, "settings.title", QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] {
    if (actions_.showSettings) actions_.showSettings();
  });
  application->addSeparator();
  addAction(application, "menu.quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
    if (actions_.quit) actions_.quit();
  });

  auto* file = addMenu("menu.standard.file");
  for (const auto& [key, sequence, pick] :
       {std::tuple{"transfer.add", QKeySequence(Qt::CTRL | Qt::Key_O),
                   transfer::AttachmentPick::files},
        std::tuple{"transfer.addFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                   transfer::AttachmentPick::folders}}) {
    addAction(file, key, sequence, [this, pick] { environment_.model().addAttachments(pick); });
  }
  file->addSeparator();
  addAction(file, "menu.standard.close", QKeySequence(Qt::CTRL | Qt::Key_W), [] {
    if (QWidget* window = activeWindow()) window->close();
  });

  auto* edit = addMenu("menu.standard.edit");
  for (const auto& entry : editEntries()) {
    // Keys are built from the suffix, e.g. "menu.standard.selectAll".
    addAction(edit, std::string("menu.standard.") + entry.suffix, entry.shortcut,
              [slot = entry.slot] { runEditCommand(slot); });
  }

  auto* view = addMenu("menu.standard.view");
  // Kept so refresh can swap its key between entering and leaving full screen.
  fullScreen_ = addAction(view, "menu.standard.enterFullScreen", QKeySequence::FullScreen,
                          [this] { toggleFullScreen(); });

  auto* conversation = addMenu("menu.conversation");
  addAction(conversation, "conversation.clear", {},
            [this] { environment_.model().setClearConfirmation(true); });
  addAction(conversation, "security.details", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I),
            [this] { environment_.model().setSecurityDetailsVisible(true); });

  auto* network = addMenu("menu.network");
  network_ = addAction(network, "network.enable", {}, [this] { toggleNetwork(); });

  auto* window = addMenu("menu.standard.window");
  addAction(window, "menu.standard.minimize", QKeySequence(Qt::CTRL | Qt::Key_M), [] {
    if (QWidget* active = activeWindow()) active->showMinimized();
  });
  addAction(window, "menu.standard.zoom", {}, [] {
    if (QWidget* active = activeWindow()) {
      // Zoom toggles between maximized and normal.
      active->isMaximized() ? active->showNormal() : active->showMaximized();
    }
  });
  window->addSeparator();
  addAction(window, "menu.standard.bringAllFront", {}, [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && !top->isMinimized()) top->raise();
    }
  });

  auto* help = addMenu("menu.standard.help");
  addAction(help, "about.help", {}, [this] { showHelp(); });

  // Both signals lead to the same refresh.
  for (auto signal : {&workspace::WorkspaceModel::snapshotPublished,
                      &workspace::WorkspaceModel::selectedPeerIDPublished}) {
    connect(&model, signal, this, &DesktopMenuBar::refresh);
  }
  refresh();
}

QMenu* DesktopMenuBar::addMenu(const std::string& key) {
  // Created with an empty title, which refresh fills from the key.
  auto* menu = bar_->addMenu(QString());
  menu->setObjectName(QString::fromStdString(key));
  menu->menuAction()->setProperty(kTextKeyProperty, QString::fromStdString(key));
  // Refreshing on opening makes the full-screen entry match the window active at that moment.
  connect(menu, &QMenu::aboutToShow, this, &DesktopMenuBar::refresh);
  menus_[key] = menu;
  return menu;
}

QAction* DesktopMenuBar::addAction(QMenu* menu, const std::string& key,
                                   const QKeySequence& shortcut, std::function<void()> triggered) {
  auto* action = menu->addAction(QString());
  action->setObjectName(QString::fromStdString(key));
  action->setProperty(kTextKeyProperty, QString::fromStdString(key));
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // The menu bar serves every window.
    action->setShortcutContext(Qt::ApplicationShortcut);
  }
  connect(action, &QAction::triggered, this, [triggered = std::move(triggered)] { triggered(); });
  // A duplicate key replaces the earlier action in the lookup map; both stay in their menus.
  byKey_[key] = action;
  return action;
}

QAction* DesktopMenuBar::action(const std::string& key) const {
  const auto found = byKey_.find(key);
  // Returns null for an unknown key.
  return found == byKey_.end() ? nullptr : found->second;
}

QMenu* DesktopMenuBar::menu(const std::string& key) const {
  const auto found = menus_.find(key);
  return found == menus_.end() ? nullptr : found->second;
}

void DesktopMenuBar::refresh() {
  auto& model = environment_.model();
  const auto& snapshot = model.snapshot();
  // The entries whose key follows a state.
  QWidget* window = activeWindow();
  const bool fullScreen = window != nullptr && window->isFullScreen();
  // Only the key is swapped here; the loop below turns it into the visible text.
  fullScreen_->setProperty(kTextKeyProperty, fullScreen
                                                 ? QStringLiteral("menu.standard.exitFullScreen")
                                                 : QStringLiteral("menu.standard.enterFullScreen"));
  network_->setProperty(kTextKeyProperty, snapshot.enabled ? QStringLiteral("network.pause")
                                                           : QStringLiteral("network.enable"));
  for (const auto& [key, menu] : menus_) {
    // Menus without a key property keep their title.
    if (const auto menuKey = menu->menuAction()->property(kTextKeyProperty); menuKey.isValid()) {
      const QString title = actionTitle(environment_.text(menuKey.toString().toStdString()));
      // Titles are set only when they differ, avoiding needless updates.
      if (menu->title() != title) menu->setTitle(title);
    }
    for (QAction* entry : menu->actions()) {
      const auto entryKey = entry->property(kTextKeyProperty);
      if (!entryKey.isValid()) continue;
      const QString title = actionTitle(environment_.text(entryKey.toString().toStdString()));
      if (entry->text() != title) entry->setText(title);
    }
  }
  // Both keys are added in the constructor, so these lookups find their actions.
  action("conversation.clear")->setEnabled(model.selectedPeerID().has_value());
  action("security.details")->setEnabled(model.selectedPeer() != nullptr);
}

void DesktopMenuBar::showHelp() {
  auto& model = environment_.model();
  // The workspace is revealed and marked seen before help is requested.
  model.revealWorkspace();
  model.markWorkspaceVisible();
  model.setHelpRequested(true);
}

void DesktopMenuBar::toggleNetwork() {
  auto& model = environment_.model();
  // Requests the opposite of the snapshot's network state; the entry's key follows once a new
  // snapshot is published.
  model.runtime().setNetworkEnabled(!model.snapshot().enabled);
}

void DesktopMenuBar::toggleFullScreen() {
  QWidget* window = activeWindow();
  if (window == nullptr) return;
  window->isFullScreen() ? window->showNormal() : window->showFullScreen();
  // Refreshes so the entry's title reads the window's state again.
  refresh();
}

}  // namespace velmorine::shell
