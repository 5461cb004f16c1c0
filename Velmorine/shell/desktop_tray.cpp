/*
 * Builds the tray's menu entries as plain data and turns them into a Qt menu with an icon.
 * trayEntries maps a runtime snapshot to seven localised entries. DesktopTray::rebuild clears the
 * menu and makes one action per entry each time the menu is about to show, so titles and the
 * network toggle follow the latest snapshot. refreshIcon sums the model's unread counts on each
 * unreadPublished signal and swaps the icon only when the marked state changes.
 */
#include "Velmorine/shell/desktop_tray.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "Velmorine/shell/menu_localization.h"
#include "Velmorine/shell/tray_icon.h"

namespace velmorine::shell {

std::vector<TrayEntry> trayEntries(const runtime::RuntimeSnapshot& snapshot,
                                   const workspace::ViewEnvironment& environment) {
  using Kind = TrayEntry::Kind;
  using Command = TrayEntry::Command;
  // Looks up a title only for a non-empty key, so the separator, whose key is empty, is left
  // untitled.
  auto entry = [&](Kind kind, Command command, std::string key) {
    TrayEntry made{kind, command, std::move(key), {}};
    if (!made.key.empty()) made.title = environment.text(made.key);
    return made;
  };
  // Counts transfers not yet ended: with three transfers of which one has ended, the title reads
  // the localised text followed by ": 2".
  std::size_t running = 0;
  for (const auto& transfer : snapshot.transfers) {
    if (!transfer::isEnded(transfer.state)) ++running;
  }
  auto transfers = entry(Kind::text, Command::none, "transfers.title");
  transfers.title += QStringLiteral(": ") + QString::number(running);
  // The order here is the menu's order; the state line and the toggle both pick their key from
  // snapshot.enabled, so while enabled the line reads network.enabled and the button offers
  // network.pause.
  return {
      entry(Kind::text, Command::none, snapshot.enabled ? "network.enabled" : "network.paused"),
      transfers,
      entry(Kind::button, Command::open, "menu.open"),
      entry(Kind::button, Command::toggleNetwork,
            snapshot.enabled ? "network.pause" : "network.enable"),
      entry(Kind::button, Command::settings, "settings.title"),
      entry(Kind::separator, Command::none, {}),
      entry(Kind::button, Command::quit, "menu.quit"),
  };
}

// An empty map sums to 0 and leaves the icon unmarked; counts {2, 0} sum to 2, so it is marked.
bool trayMarked(const std::map<std::string, std::int64_t>& unread) {
  std::int64_t total = 0;
  for (const auto& [contact, count] : unread) total += count;
  return total > 0;
}

DesktopTray::DesktopTray(workspace::ViewEnvironment& environment, Actions actions, QObject* parent)
    : QObject(parent), environment_(environment), actions_(std::move(actions)) {
  // The menu has no QObject parent, so the destructor deletes it; it is made first so it can be
  // set as the icon's context menu.
  menu_ = new QMenu();
  menu_->setObjectName(QStringLiteral("tray.menu"));
  // Rebuilding on aboutToShow keeps titles and the network entry current without listening for
  // snapshot changes.
  connect(menu_, &QMenu::aboutToShow, this, &DesktopTray::rebuild);
  // Without a system tray icon_ stays null, so refreshIcon and the final show skip it while the
  // menu still exists.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_);
    icon_->setToolTip(QStringLiteral("Velmorine"));
  }
  connect(&environment_.model(), &workspace::WorkspaceModel::unreadPublished, this,
          &DesktopTray::refreshIcon);
  // marked_ starts empty, so the first refreshIcon always differs from it and sets the icon.
  rebuild();
  refreshIcon();
  if (icon_ != nullptr) icon_->show();
}

// Only the parentless menu needs deleting; the icon is a child of this object and is freed by Qt.
DesktopTray::~DesktopTray() { delete menu_; }

void DesktopTray::refreshIcon() {
  const bool marked = trayMarked(environment_.model().unread());
  // Returns early when unchanged, so repeated unread publications leave the icon alone.
  if (marked == marked_) return;
  marked_ = marked;
  if (icon_ != nullptr) icon_->setIcon(trayIcon(QApplication::windowIcon(), marked));
}

void DesktopTray::rebuild() {
  // clear() removes the previous actions and their connections, so each click runs a single
  // handler.
  menu_->clear();
  auto& model = environment_.model();
  for (const auto& entry : trayEntries(model.snapshot(), environment_)) {
    if (entry.kind == TrayEntry::Kind::separator) {
      menu_->addSeparator();
      continue;
    }
    auto* action = menu_->addAction(actionTitle(entry.title));
    action->setObjectName(QString::fromStdString(entry.key));
    // The transfers line is made of its key's text and a count: not retitled from the key alone.
    if (entry.key != "transfers.title") {
      action->setProperty(kTextKeyProperty, QString::fromStdString(entry.key));
    }
    // Only buttons are enabled; text lines such as the transfer count show as disabled items.
    action->setEnabled(entry.kind == TrayEntry::Kind::button);
    switch (entry.command) {
      case TrayEntry::Command::open:
        connect(action, &QAction::triggered, this, [this] {
          auto& current = environment_.model();
          current.revealWorkspace();
          current.markWorkspaceVisible();
        });
        break;
      case TrayEntry::Command::toggleNetwork:
        connect(action, &QAction::triggered, this, [this] {
          auto& current = environment_.model();
          // Reads enabled at click time rather than build time, so the toggle flips the current
          // state.
          current.runtime().setNetworkEnabled(!current.snapshot().enabled);
        });
        break;
      case TrayEntry::Command::settings:
        connect(action, &QAction::triggered, this, [this] {
          // An empty callback leaves the entry inert instead of calling an empty std::function,
          // which would throw.
          if (actions_.showSettings) actions_.showSettings();
        });
        break;
      case TrayEntry::Command::quit:
        connect(action, &QAction::triggered, this, [this] {
          if (actions_.quit) actions_.quit();
        });
        break;
      case TrayEntry::Command::none:
        break;
    }
  }
}

}  // namespace velmorine::shell
