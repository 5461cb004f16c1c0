#include "Velmorine/workspace/view_environment.h"

namespace velmorine::workspace {

ViewEnvironment::ViewEnvironment(WorkspaceModel& model, TextLookup lookup, QObject* parent)
    : TextEnvironment(
          [&model]() -> const std::string& { return model.snapshot().preferences.language; },
          std::move(lookup), parent),
      model_(model) {}

}  // namespace velmorine::workspace
