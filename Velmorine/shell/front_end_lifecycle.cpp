/*
 * Fills the front end's hooks with lambdas that forward to the lifecycle: attaching hands it a
 * retitling adapter over the menus and then attaches the model, while status refresh and quit go
 * straight through.
 */
#include "Velmorine/shell/front_end_lifecycle.h"

#include <memory>

#include "Velmorine/shell/menu_localization.h"
#include "Velmorine/shell/menu_retitling.h"

namespace velmorine::shell {

namespace {

// The lifecycle retitles the front end's menus on a change of language.
class FrontEndMenus final : public MenuRetitling {
 public:
  // Forwards each retitling call to the menus it refers to, so those menus must outlive the
  // adapter.
  explicit FrontEndMenus(MenuLocalization& menus) : menus_(menus) {}
  void install() override { menus_.install(); }
  void setLanguage(const std::string& language) override { menus_.setLanguage(language); }
  void refresh() override { menus_.refresh(); }

 private:
  MenuLocalization& menus_;
};

}  // namespace

void connectLifecycle(FrontEndParts& parts, DesktopLifecycle& lifecycle) {
  // The lambdas capture lifecycle by reference, hence the header's lifetime rule; retitling is set
  // before attach, so it is already in place when attach runs.
  parts.attachLifecycle = [&lifecycle](workspace::WorkspaceModel& model, MenuLocalization& menus) {
    lifecycle.setMenuRetitling(std::make_shared<FrontEndMenus>(menus));
    lifecycle.attach(model);
  };
  parts.refreshStatus = [&lifecycle] { lifecycle.refreshStatus(); };
  parts.quit = [&lifecycle] { lifecycle.requestQuit(); };
}

}  // namespace velmorine::shell
