#pragma once

// Sleep, wake and power-off as logind announces them on the system bus (PrepareForSleep,
// PrepareForShutdown). While it watches, the observer holds a delay inhibitor ("sleep:shutdown"),
// so that the system waits until the program has paused before it goes down: the handler of a
// sleep or power-off is given a `paused` call that releases the inhibitor, and the inhibitor is
// taken again on wake. (logind goes ahead anyway once its longest delay has passed.)

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace velmorine::platform {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManagerInterface = "org.freedesktop.login1.Manager";

class PowerObserver : public QObject {
  Q_OBJECT

 public:
  // `who` and `why` are shown by the system's list of inhibitors.
  PowerObserver(QDBusConnection systemBus, std::string who, std::string why,
                QObject* parent = nullptr);
  ~PowerObserver() override;

  // `paused` is to be called on this object's thread once the pause is done; a handler that is
  // not installed counts as done at once. A call that comes after the wake does nothing.
  using Pause = std::function<void(std::function<void()> paused)>;
  Pause onSleep;
  std::function<void()> onWake;
  Pause onPowerOff;

  bool holdsInhibitor() const { return inhibitor_.isValid(); }

 private Q_SLOTS:
  void prepareForSleep(bool starting);
  void prepareForShutdown(bool starting);

 private:
  void takeInhibitor();
  void releaseInhibitor();
  void goingDown(const Pause& handler);

  QDBusConnection bus_;
  QString who_;
  QString why_;
  QDBusUnixFileDescriptor inhibitor_;
  bool asking_ = false;
  bool wanted_ = true;   // false from a sleep or power-off until the wake
  unsigned pauses_ = 0;  // counts sleeps, power-offs and wakes: a late `paused` finds it moved
};

}  // namespace velmorine::platform
