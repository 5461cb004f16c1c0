#include "Velmorine/shell/legacy_import_gate.h"

#include <system_error>
#include <thread>
#include <utility>

#include "Velmorine/shell/legacy_import_files.h"
#include "Velmorine/store/device_identity.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/store/keychain_service.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/workspace/main_queue.h"
#include "Velmorine/workspace/workspace_model.h"
#include "native/product/product_identifier.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/dispatch/unexpected_failure.h"
#include "platform/files/durable_file.h"
#include "platform/keychain/keychain.h"

namespace velmorine::shell {

namespace {

// The store with the preferences is not open yet at launch.
constexpr std::string_view kLaunchLanguage = "system";

using Completion = std::function<void(LegacyImportOutcome)>;

std::string text(std::string_view key, std::string_view language) {
  return text::localizedString(key, language);
}

bool quitBegan(const LegacyImportContext& context) {
  return context.quitting && context.quitting();
}

void startUnlessQuitting(const LegacyImportContext& context,
                         const std::function<void()>& startRuntime) {
  if (!quitBegan(context) && startRuntime) startRuntime();
}

// Runs one part of an import and returns what failed, or nothing. The import's own refusals and
// the failures of the file system, the store, the history and the identity are expected.
// Anything else is a bug: reported, then alerted as the import's failure all the same, since
// the launch and the window must go on (and the staging thread must not throw).
std::exception_ptr importFailureOf(std::string_view where, const std::function<void()>& part) {
  return platform::failure_of<LegacyMacImportError, std::system_error, store::LocalStoreError,
                              store::StoreDecodingError, store::StoreEncodingError,
                              store::SecureIdentityError, store::ConversationHistoryFailure>(where,
                                                                                             part);
}

void alertAtLaunch(const LegacyImportContext& context, const std::exception_ptr& failure) {
  if (!quitBegan(context)) presentLegacyImportFailure(*context.dialogs, failure, kLaunchLanguage);
}

// Finishes a waiting import at launch: true when the runtime may start. An import that can no
// longer be finished because D is in use since it was staged is set aside, said once, and the
// runtime starts on D: otherwise it would refuse every later launch too.
bool finishAtLaunch(const LegacyImportContext& context) {
  const auto failure = importFailureOf("import finishing at launch", [&] {
    finishPendingLegacyImport(context.dataFolder, *context.keychain, context.checkpoint);
  });
  if (!failure) return true;
  if (legacyImportFailureKey(failure) != "migration.used") {
    alertAtLaunch(context, failure);
    return false;
  }
  if (const auto setAside = importFailureOf("import set aside at launch",
                                            [&] { setAsideUnusedImport(context.dataFolder); })) {
    alertAtLaunch(context, setAside);
    return false;
  }
  alertAtLaunch(context, failure);
  return true;
}

// Stages `source` on a thread of its own; `done` runs on the main queue.
void stageInBackground(const LegacyImportContext& context, const std::filesystem::path& source,
                       Completion done) {
  const bool scoped = platform::start_security_scoped_access(source);
  std::thread([context, source, scoped, done = std::move(done)]() mutable {
    LegacyImportOutcome outcome = true;
    if (const auto failure = importFailureOf("import staging", [&] {
          stageLegacyImport(source, context.dataFolder, *context.keychain, context.checkpoint);
        })) {
      outcome = std::unexpected(failure);
    }
    if (scoped) platform::stop_security_scoped_access(source);
    context.mainQueue(
        [done = std::move(done), outcome = std::move(outcome)] { done(std::move(outcome)); });
  }).detach();
}

// Shows the picker and stages the chosen folder on a thread of its own; `done` runs on the main
// queue, or as the picker closes when nothing was chosen.
void pickAndStage(const LegacyImportContext& context, std::string_view language, Completion done) {
  if (quitBegan(context)) {
    done(false);
    return;
  }
  context.dialogs->chooseFolder(
      {text("migration.title", language), text("migration.picker", language),
       text("migration.choose", language), context.pickerFolder},
      [context, done = std::move(done)](std::optional<std::filesystem::path> folder) {
        if (folder) {
          stageInBackground(context, *folder, done);
        } else {
          done(false);
        }
      });
}

void completeAtLaunch(const LegacyImportContext& context, const std::function<void()>& startRuntime,
                      const LegacyImportOutcome& outcome) {
  if (quitBegan(context)) return;
  if (!outcome) {
    alertAtLaunch(context, outcome.error());
  } else if (*outcome && !finishAtLaunch(context)) {
    return;
  }
  startUnlessQuitting(context, startRuntime);
}

}  // namespace

LegacyImportContext applicationLegacyImport(std::function<bool()> quitting) {
  LegacyImportContext context;
  context.supported = legacyImportSupported();
  context.dataFolder = platform::applicationSupportFolder();
  context.keychain = std::make_shared<store::SystemIdentityKeychain>(
      store::keychainServiceBase() + store::kIdentityServiceSuffix, store::keychainAccessGroup(),
      platform::Keychain::forUser());
  context.dialogs = std::make_shared<QtLegacyImportDialogs>();
  if (auto home = platform::accountHomeFolder()) context.pickerFolder = *home;
  context.quitting = std::move(quitting);
  context.mainQueue = workspace::postToMainQueue;
  return context;
}

bool legacyImportSupported(const platform::Bundle& bundle) {
  const auto identifier = bundle.identifier();
  return identifier && *identifier == kProductIdentifier;
}

bool legacyImportSupported() { return legacyImportSupported(platform::Bundle::main()); }

void offerLegacyImportAtLaunch(QPointer<workspace::WorkspaceModel> model,
                               LegacyImportContext context) {
  offerLegacyImportAtLaunch(
      [model] {
        if (model) model->startRuntime()();
      },
      std::move(context));
}

void offerLegacyImportAtLaunch(std::function<void()> startRuntime, LegacyImportContext context) {
  if (quitBegan(context)) return;
  if (!context.supported) {
    startRuntime();
    return;
  }
  removeAbandonedStagingCopies(context.dataFolder);
  if (!finishAtLaunch(context)) return;

  bool offer = false;
  const auto failure = importFailureOf("import offer at launch", [&] {
    const auto data = import_files::standardised(context.dataFolder);
    const auto marker = data.parent_path() / kOfferMarkerName;
    if (import_files::identityAt(data / store::LocalStore::kDocumentName) ||
        import_files::identityAt(marker)) {
      return;
    }
    // Only a device whose identity outlived its data has anything to take back.
    if (!context.keychain->load()) return;
    platform::create_private_folders(marker.parent_path());
    const platform::UniqueFd parent = platform::open_folder(marker.parent_path());
    if (!parent.valid()) platform::throw_errno("open");
    platform::replace_file_durably(parent.get(), std::string(kOfferMarkerName), {});
    offer = true;
  });
  if (failure) {
    alertAtLaunch(context, failure);
    return;
  }
  if (!offer) {
    startUnlessQuitting(context, startRuntime);
    return;
  }

  if (quitBegan(context)) return;
  const auto answer = context.dialogs->runAlert(
      {text("migration.title", kLaunchLanguage),
       text("migration.help", kLaunchLanguage),
       {text("migration.choose", kLaunchLanguage), text("migration.later", kLaunchLanguage)}});
  if (answer != 0) {
    startUnlessQuitting(context, startRuntime);
    return;
  }
  pickAndStage(context, kLaunchLanguage,
               [context, startRuntime = std::move(startRuntime)](LegacyImportOutcome outcome) {
                 completeAtLaunch(context, startRuntime, outcome);
               });
}

void chooseLegacyImportSource(LegacyImportContext context, std::string language,
                              std::function<void(LegacyImportOutcome)> completion) {
  if (!context.supported) {
    completion(false);
    return;
  }
  pickAndStage(context, language, std::move(completion));
}

std::string_view legacyImportFailureKey(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const LegacyMacImportError& error) {
    switch (error.errorCase()) {
      case LegacyMacImportError::Case::sourceBusy:
        return "migration.busy";
      case LegacyMacImportError::Case::unfinished:
        return "migration.unfinished";
      case LegacyMacImportError::Case::destinationUsed:
        return "migration.used";
      case LegacyMacImportError::Case::invalidSource:
      case LegacyMacImportError::Case::identityMismatch:
        return "migration.invalid";
    }
  } catch (const store::LocalStoreError& error) {
    if (error.errorCase() == store::LocalStoreError::Case::alreadyRunning) return "migration.busy";
  } catch (...) {
    // Every other failure reads the same; a bug among them was reported where it was caught.
  }
  return "migration.invalid";
}

void presentLegacyImportFailure(LegacyImportDialogs& dialogs, const std::exception_ptr& failure,
                                std::string_view language) {
  dialogs.runAlert({text("migration.failed", language),
                    text(legacyImportFailureKey(failure), language),
                    {text("action.ok", language)}});
}

void presentLegacyImportReady(LegacyImportDialogs& dialogs, std::string_view language) {
  dialogs.runAlert({text("migration.ready", language),
                    text("migration.restart", language),
                    {text("action.ok", language)}});
}

void presentLegacyImportFailure(const std::exception_ptr& failure, std::string_view language) {
  QtLegacyImportDialogs dialogs;
  presentLegacyImportFailure(dialogs, failure, language);
}

void presentLegacyImportReady(std::string_view language) {
  QtLegacyImportDialogs dialogs;
  presentLegacyImportReady(dialogs, language);
}

}  // namespace velmorine::shell
