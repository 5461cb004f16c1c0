#pragma once

// A workspace model over a runtime and attachment preparations that do nothing, so that a
// benchmark measures the model's and the views' own work.

#include <memory>
#include <optional>
#include <string>

#include "Velmorine/workspace/workspace_model.h"
#include "tests/Velmorine/workspace/idle_runtime.h"

namespace velmorine::workspace::bench {

using testing::IdlePreparation;
using testing::IdleRuntime;

inline std::unique_ptr<WorkspaceModel> makeIdleModel() {
  WorkspaceModel::Replacements replacements;
  replacements.enqueueText = [](auto&&...) {};
  replacements.enqueueAttachments = [](auto&&...) {};
  replacements.clearHistory = [](auto&&...) {};
  return std::make_unique<WorkspaceModel>(
      std::make_shared<IdleRuntime>(),
      [](std::optional<std::string>) { return std::make_shared<IdlePreparation>(); },
      std::move(replacements));
}

}  // namespace velmorine::workspace::bench
