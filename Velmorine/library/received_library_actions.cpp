// The received library's actions and the alerts that confirm them: show in the file manager,
// open with the default application, move the container to the trash, and reconnect a container
// whose folder was moved. Each verifies its path again just before handing it to the desktop.

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "Velmorine/library/received_library_view.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/receive_stage.h"
#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::library {

namespace {

constexpr const char* kOpenFailed = "library.openFailed";
constexpr const char* kRevealFailed = "library.revealFailed";
constexpr const char* kTrashFailed = "library.trashFailed";

// A window-modal alert that asks `key` with its help text; its confirming button runs
// `confirmed`.
// Its name and its confirming button's are made from `key`.
void confirm(ReceivedLibraryView* view, workspace::ViewEnvironment& environment, const char* key,
             const char* help, QMessageBox::ButtonRole role, bool warns,
             std::function<void()> confirmed) {
  auto* alert = widgets::newAlert(view, QString::fromLatin1(key) + QStringLiteral("Alert"),
                                  warns ? QMessageBox::Warning : QMessageBox::NoIcon);
  alert->setText(environment.text(key));
  alert->setInformativeText(environment.text(help));
  auto* cancel = alert->addButton(widgets::buttonTitle(environment.text("action.cancel")),
                                  QMessageBox::RejectRole);
  auto* accept = alert->addButton(widgets::buttonTitle(environment.text(key)), role);
  accept->setObjectName(QString::fromLatin1(key) + QStringLiteral("Confirm"));
  alert->setEscapeButton(cancel);
  // Opening is what the user asked for; a move to the trash waits for a deliberate choice.
  alert->setDefaultButton(warns ? cancel : accept);
  QObject::connect(accept, &QAbstractButton::clicked, view, std::move(confirmed));
  alert->open();
}

}  // namespace

void ReceivedLibraryView::reveal() {
  const auto access = browser_.access();
  if (!access) return;
  try {
    const auto url = access->verifiedURL(browser_.selectedNode());
    if (!desktop_.reveal) return;
    desktop_.reveal(url.path(), [self = QPointer<ReceivedLibraryView>(this)](bool shown) {
      if (self && !shown) self->browser_.setError(kRevealFailed);
    });
  } catch (const transfer::ContentFailure&) {
    browser_.setError(ReceivedBrowser::kMissingText);
  }
}

void ReceivedLibraryView::askToOpen() {
  confirm(this, environment_, "library.open", "library.openHelp", QMessageBox::AcceptRole, false,
          [this] { openSelected(); });
}

void ReceivedLibraryView::openSelected() {
  const auto access = browser_.access();
  const auto node = browser_.selectedNode();
  if (!access || !node) return;
  try {
    const auto url = access->verifiedURL(node);
    // The file is there: a refusal means no application takes it.
    if (desktop_.open && !desktop_.open(url.path())) browser_.setError(kOpenFailed);
  } catch (const transfer::ContentFailure&) {
    browser_.setError(ReceivedBrowser::kMissingText);
  }
}

void ReceivedLibraryView::askToTrash() {
  confirm(this, environment_, "library.trash", "library.trashHelp", QMessageBox::DestructiveRole,
          true, [this] { trashContainer(); });
}

void ReceivedLibraryView::trashContainer() {
  const auto entry = selectedEntry();
  const auto access = browser_.access();
  if (!entry || !access) return;
  std::filesystem::path container;
  try {
    container = access->verifiedURL(std::nullopt).path();
  } catch (const transfer::ContentFailure&) {
    browser_.setError(ReceivedBrowser::kMissingText);
    return;
  }
  browser_.clearPreview();
  // The access stays open until the move is done.
  const bool moved = desktop_.trash && desktop_.trash(container);
  if (!moved) {
    browser_.setError(kTrashFailed);
    return;
  }
  environment_.model().runtime().removeReceivedRecord(
      runtime::TransferID(entry->transferID.to_string()));
  choose(std::nullopt);
}

void ReceivedLibraryView::reconnect() {
  const auto entry = selectedEntry();
  if (!entry || !desktop_.chooseFolder) return;
  const QString message = environment_.text("library.reconnectHelp") + QLatin1Char('\n') +
                          QString::fromStdString(transfer::finalNameFor(entry->transferID));
  desktop_.chooseFolder(this, message,
                        [self = QPointer<ReceivedLibraryView>(this),
                         id = entry->transferID](std::optional<std::filesystem::path> folder) {
                          if (!self || !folder) return;
                          self->environment_.model().runtime().relinkReceivedFolder(
                              runtime::TransferID(id.to_string()), *folder,
                              [self](std::optional<store::ReceiveIndexEntry> updated) {
                                if (self && updated) self->browser_.open(*updated);
                              });
                        });
}

}  // namespace velmorine::library
