#pragma once

// The text environment of the workspace's views, in the language of the model's current
// snapshot, with the model beside it for the views it builds.

#include <QObject>

#include "Velmorine/widgets/text_environment.h"
#include "Velmorine/workspace/workspace_model.h"

namespace velmorine::workspace {

class ViewEnvironment : public widgets::TextEnvironment {
  Q_OBJECT

 public:
  explicit ViewEnvironment(WorkspaceModel& model,
                           widgets::TextLookup lookup = widgets::applicationTextLookup(),
                           QObject* parent = nullptr);

  WorkspaceModel& model() const { return model_; }

 private:
  WorkspaceModel& model_;
};

}  // namespace velmorine::workspace
