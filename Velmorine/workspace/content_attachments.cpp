/*
 * Adapts the content layer's attachment preparation to the workspace interface and supplies the
 * file dialog that picks items for it. ContentAttachments forwards nearly every call to the shared
 * transfer::AttachmentPreparation but keeps its own observers: the content layer's will-change
 * callback posts one announce to the main queue, so observers run after the change.
 * FileDialogChooser opens each dialog in a remembered folder, updates that folder when items are
 * taken, and saves it as INI under picker/lastFolder. contentAttachmentFactory builds each
 * preparation with one main-queue executor and one chooser.
 */
#include "Velmorine/workspace/content_attachments.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include "Velmorine/widgets/file_pickers.h"
#include "Velmorine/workspace/main_queue.h"

namespace velmorine::workspace {

namespace {

// Runs each piece of the content layer's posted work on the interface's main queue through
// postToMainQueue.
class MainQueueExecutor final : public transfer::Executor {
 public:
  void post(std::function<void()> work) override { postToMainQueue(std::move(work)); }
};

// The constructor reads this key and the chooser's callback writes it, so both sides must use the
// same key.
const QString kLastFolderKey = QStringLiteral("picker/lastFolder");

}  // namespace

FileDialogChooser::FileDialogChooser(std::filesystem::path settingsFile)
    : settingsFile_(std::move(settingsFile)) {
  // With no settings file nothing is read, and lastFolder_ stays empty, so the first dialog opens
  // in the home folder.
  if (settingsFile_.empty()) return;
  const QSettings settings(QString::fromStdString(settingsFile_.string()), QSettings::IniFormat);
  const QString folder = settings.value(kLastFolderKey).toString();
  // Only an absolute path: the file is the user's to edit, and a relative one names nothing.
  if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) *lastFolder_ = folder.toStdString();
}

ContentAttachments::ContentAttachments(std::shared_ptr<transfer::AttachmentPreparation> preparation)
    : preparation_(std::move(preparation)) {
  // The content layer says before a change; observers hear of it on the next turn, after it.
  preparation_->setWillChange([this, alive = std::weak_ptr<bool>(alive_)] {
    // announcing_ folds a burst of will-change calls into one posted announce: the first call sets
    // it and later ones return until the posted task clears it. With no observers nothing is
    // posted. Both lambdas capture a raw this, so the weak pointer to alive_ makes each a no-op
    // once this object, which owns alive_, is destroyed.
    if (alive.expired() || announcing_ || observers_.empty()) return;
    announcing_ = true;
    postToMainQueue([this, alive] {
      if (alive.expired()) return;
      // Cleared before announcing, so a change an observer makes during announce posts another
      // turn instead of being dropped.
      announcing_ = false;
      announce();
    });
  });
}

void ContentAttachments::announce() {
  // An observer may release its token while it runs.
  const auto observers = observers_;
  for (const auto& [number, changed] : observers) {
    // The loop runs over a copy, so an erase during a callback cannot invalidate it. The contains
    // check skips an observer whose token an earlier observer released in the same pass. An
    // observer added mid-pass is first called on the next announce.
    if (observers_.contains(number)) changed();
  }
}

std::vector<transfer::ContentUrl> ContentAttachments::selections() const {
  return preparation_->selections();
}
void ContentAttachments::setSelections(std::vector<transfer::ContentUrl> selections) {
  preparation_->setSelections(std::move(selections));
}
void ContentAttachments::prepare() { preparation_->prepare(); }
bool ContentAttachments::allowPackages() const { return preparation_->allowPackages(); }
void ContentAttachments::setAllowPackages(bool allow) { preparation_->setAllowPackages(allow); }

std::shared_ptr<void> ContentAttachments::observe(std::function<void()> changed) {
  // Numbers only increase and are never reused, so a stale token cannot erase a later observer.
  const std::uint64_t number = nextObserver_++;
  observers_.emplace(number, std::move(changed));
  // The token owns a null pointer; its deleter unregisters the observer when the last copy is
  // dropped, and does nothing once this object is gone.
  return std::shared_ptr<void>(nullptr, [this, number, alive = std::weak_ptr<bool>(alive_)](void*) {
    if (!alive.expired()) observers_.erase(number);
  });
}

bool ContentAttachments::hasSelections() const { return !preparation_->selections().empty(); }

std::optional<PreparedAttachments> ContentAttachments::prepared() const {
  const auto& batch = preparation_->prepared();
  // No prepared batch yet gives nullopt; otherwise the batch's id is paired with the batch itself.
  if (!batch) return std::nullopt;
  return PreparedAttachments{batch->id(), batch};
}

bool ContentAttachments::preparing() const { return preparation_->preparing(); }
std::int64_t ContentAttachments::pendingImports() const { return preparation_->pendingImports(); }
std::optional<transfer::ContentFailure::Case> ContentAttachments::error() const {
  return preparation_->error();
}
void ContentAttachments::setError(std::optional<transfer::ContentFailure::Case> error) {
  preparation_->setError(error);
}
const std::optional<std::string>& ContentAttachments::recipientID() const {
  return preparation_->recipientID();
}
bool ContentAttachments::choosing() const { return preparation_->choosing(); }
bool ContentAttachments::bindRecipient(const std::string& contactID) {
  return preparation_->bindRecipient(contactID);
}
void ContentAttachments::choose(transfer::AttachmentPick pick) { preparation_->choose(pick); }
void ContentAttachments::clear() { preparation_->clear(); }
void ContentAttachments::cancel() { preparation_->cancel(); }
void ContentAttachments::finishSent(const core::Uuid& batchID) {
  preparation_->finishSent(batchID);
}
std::int64_t ContentAttachments::beginImport() { return preparation_->beginImport(); }

void ContentAttachments::importFinished(std::vector<std::filesystem::path> files, bool failed,
                                        std::int64_t generation) {
  std::vector<transfer::ContentUrl> urls;
  urls.reserve(files.size());
  for (const auto& file : files) {
    // symlink_status does not follow links, and on error it reports a status that is not a
    // directory, so an unreadable path is passed on as a file rather than dropped.
    std::error_code error;
    // A link is taken as the item it is, never as the folder it may point to.
    const bool directory =
        std::filesystem::is_directory(std::filesystem::symlink_status(file, error));
    urls.push_back(transfer::ContentUrl::file(file, directory));
  }
  // The URLs keep the order of files, and the generation is passed through untouched.
  preparation_->importFinished(urls, failed, generation);
}

std::filesystem::path FileDialogChooser::startFolder() const {
  // Not the folder a dialog last showed, which is often the hidden one received files land in,
  // but the one the user last took items from while it is still there; else the home folder.
  std::error_code error;
  // is_directory confirms the remembered folder still exists; an error counts as missing and falls
  // back to home.
  if (lastFolder_->has_value() && std::filesystem::is_directory(**lastFolder_, error)) {
    return **lastFolder_;
  }
  return std::filesystem::path(QDir::homePath().toStdString());
}

void FileDialogChooser::choose(
    transfer::AttachmentPick pick,
    std::function<void(std::optional<std::vector<transfer::ContentUrl>>)> done) {
  widgets::PickerRequest request;
  request.parent = QApplication::activeWindow();
  request.objectName = QStringLiteral("composer.chooser");
  request.start = startFolder();
  // The folder the user took the items from is where the next choice starts, also after a
  // restart.
  auto tookFrom = [remembered = lastFolder_, file = settingsFile_](const std::filesystem::path& item) {
    *remembered = item.parent_path();
    if (file.empty()) return;
    std::error_code ignored;
    // Creates the settings file's folder first, ignoring any error from that step.
    std::filesystem::create_directories(file.parent_path(), ignored);
    QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    // The QSettings object writes its value when it is destroyed at the end of this lambda.
    settings.setValue(kLastFolderKey, QString::fromStdString(remembered->value().string()));
  };
  if (pick == transfer::AttachmentPick::folders) {
    widgets::pickFolder(request, [done, tookFrom](std::optional<std::filesystem::path> folder) {
      // A cancelled dialog reports nullopt and leaves the remembered folder unchanged.
      if (!folder) {
        done(std::nullopt);
        return;
      }
      tookFrom(*folder);
      // The picked folder is marked as a directory, and its parent is remembered: picking
      // /home/a/Photos makes the next dialog open in /home/a.
      done(std::vector{transfer::ContentUrl::file(*folder, true)});
    });
    return;
  }
  widgets::pickFiles(request,
                     [done, tookFrom](std::optional<std::vector<std::filesystem::path>> files) {
                       if (!files) {
                         done(std::nullopt);
                         return;
                       }
                       // Only the first file's parent is remembered. An accepted but empty
                       // selection reports an empty vector and leaves the folder as it was. Files
                       // are marked as not directories without checking the disk.
                       if (!files->empty()) tookFrom(files->front());
                       std::vector<transfer::ContentUrl> urls;
                       urls.reserve(files->size());
                       for (const auto& file : *files)
                         urls.push_back(transfer::ContentUrl::file(file, false));
                       done(std::move(urls));
                     });
}

std::shared_ptr<transfer::Executor> mainQueueExecutor() {
  return std::make_shared<MainQueueExecutor>();
}

AttachmentPreparationFactory contentAttachmentFactory(std::filesystem::path pickerSettings) {
  // Every preparation this factory makes shares this executor and this chooser, so the remembered
  // folder is common to all recipients.
  auto main = mainQueueExecutor();
  auto chooser = std::make_shared<FileDialogChooser>(std::move(pickerSettings));
  return [main, chooser](std::optional<std::string> recipient) {
    transfer::AttachmentPreparation::Dependencies dependencies;
    dependencies.main = main;
    dependencies.chooser = chooser;
    // Each call creates a new content preparation bound to the given recipient, which may be none.
    return std::make_shared<ContentAttachments>(
        transfer::AttachmentPreparation::create(std::move(recipient), std::move(dependencies)));
  };
}

}  // namespace velmorine::workspace
