/*
 * Supplies the default factories for the detail area: titled placeholder panes for transfers and
 * the library, an empty preparation pane of zero height, and a ConversationView without transfer
 * parts. It also supplies the default folder chooser, which opens the folder picker, and a launch
 * gate that starts the runtime at once.
 */
#include "Velmorine/workspace/detail_panes.h"

#include <QVBoxLayout>

#include "Velmorine/widgets/file_pickers.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_view.h"

namespace velmorine::workspace {

namespace {

QWidget* titledPlaceholder(ViewEnvironment& environment, const char* key, const char* name,
                           QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(pane);
  auto* title =
      new widgets::TextLabel(widgets::TextStyle::title2, widgets::TextTone::secondary, pane);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  // The title follows the language like every other text.
  auto refresh = [title, &environment, key] { title->setText(environment.text(key)); };
  // The connection is owned by the title, so it ends when the title is deleted; each snapshot
  // resets the text.
  QObject::connect(&environment.model(), &WorkspaceModel::snapshotPublished, title, refresh);
  refresh();
  return pane;
}

}  // namespace

DetailPanes placeholderPanes() {
  DetailPanes panes;
  panes.makeTransfers = [](ViewEnvironment& environment, QWidget* parent) {
    return titledPlaceholder(environment, "transfers.title", "transfers.pane", parent);
  };
  panes.makeLibrary = [](ViewEnvironment& environment, QWidget* parent) {
    return titledPlaceholder(environment, "library.title", "library.pane", parent);
  };
  panes.makePreparation = [](ViewEnvironment&, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("preparation.pane"));
    // A fixed height of zero means the placeholder takes no room under the welcome view.
    pane->setFixedHeight(0);
    return pane;
  };
  panes.makeConversation = [](ViewEnvironment& environment, const runtime::RuntimePeer& peer,
                              QWidget* parent) -> QWidget* {
    // Empty ConversationParts: transfers show as plain lines and the composer has no attachments.
    return new ConversationView(environment, peer, {}, parent);
  };
  return panes;
}

FolderChooser folderDialogChooser() {
  return [](QWidget* parent, std::function<void(std::optional<std::filesystem::path>)> chosen) {
    widgets::PickerRequest request;
    request.parent = parent;
    widgets::pickFolder(request, std::move(chosen));
  };
}

LaunchGate startAtOnce() {
  // startRuntime returns a callable, which is invoked straight away.
  return [](WorkspaceModel& model) { model.startRuntime()(); };
}

}  // namespace velmorine::workspace
