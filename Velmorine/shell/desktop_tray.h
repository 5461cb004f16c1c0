#pragma once

// The tray icon and its menu: the network state, the count of running transfers, and open,
// network, settings and quit. The menu is made afresh from the snapshot each time it is about to
// open; the icon is the program's own (the application's window icon), marked while any
// conversation has unread messages (tray_icon.h).

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/workspace/view_environment.h"

class QMenu;
class QSystemTrayIcon;

namespace velmorine::shell {

struct TrayEntry {
  enum class Kind { text, button, separator };
  enum class Command { none, open, toggleNetwork, settings, quit };

  Kind kind = Kind::text;
  Command command = Command::none;
  std::string key;  // the localisation key of its title; empty for the separator
  QString title;

  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

// The seven entries for a snapshot, titled in its language.
std::vector<TrayEntry> trayEntries(const runtime::RuntimeSnapshot& snapshot,
                                   const workspace::ViewEnvironment& environment);

// Whether any unread count is above 0.
bool trayMarked(const std::map<std::string, std::int64_t>& unread);

class DesktopTray : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> showSettings;
    std::function<void()> quit;
  };

  // Shows the icon where the desktop has a tray; the menu exists either way.
  DesktopTray(workspace::ViewEnvironment& environment, Actions actions, QObject* parent = nullptr);
  ~DesktopTray() override;

  QMenu* menu() const { return menu_; }
  QSystemTrayIcon* icon() const { return icon_; }
  // Whether the icon shown is marked; none before it is first set.
  std::optional<bool> marked() const { return marked_; }

  // Makes the menu from the current snapshot.
  void rebuild();

 private:
  void refreshIcon();

  workspace::ViewEnvironment& environment_;
  Actions actions_;
  QMenu* menu_;
  QSystemTrayIcon* icon_ = nullptr;
  std::optional<bool> marked_;
};

}  // namespace velmorine::shell
