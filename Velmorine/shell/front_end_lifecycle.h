#pragma once

// What ties the front end to the desktop lifecycle in the program: the lifecycle attaches to the
// model once the windows exist and retitles their menus, re-reads the login-item and
// notification status each time the settings window is chosen (also when it is open already),
// and takes the menus' and the tray's quit request.

#include "Velmorine/shell/desktop_front_end.h"
#include "Velmorine/shell/desktop_lifecycle.h"

namespace velmorine::shell {

// `lifecycle` must outlive the front end made with `parts`.
void connectLifecycle(FrontEndParts& parts, DesktopLifecycle& lifecycle);

}  // namespace velmorine::shell
