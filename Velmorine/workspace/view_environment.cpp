/*
 * Builds the workspace's text environment with a function that reads the language from the model's
 * current snapshot, so the language follows later snapshots.
 */
#include "Velmorine/workspace/view_environment.h"

namespace velmorine::workspace {

ViewEnvironment::ViewEnvironment(WorkspaceModel& model, widgets::TextLookup lookup, QObject* parent)
    : widgets::TextEnvironment(
          [&model]() -> const std::string& { return model.snapshot().preferences.language; },
          std::move(lookup), parent),
      model_(model) {}

}  // namespace velmorine::workspace
