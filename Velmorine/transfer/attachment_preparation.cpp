/*
 * Keeps one peer's attachment selection on the main thread and turns it into a prepared batch on a
 * work executor. prepare() cancels whatever runs, copies the selection, package consent,
 * cancellation token and services into a task, and the task posts its batch or failure back to the
 * main executor. There publishResult keeps it only while revision_ is unchanged. Drops and the
 * chooser feed add(), which filters, deduplicates and prepares again; clear() moves
 * importGeneration_ so that imports still running are dropped. Each change to a published property
 * is preceded by willChange().
 */
#include "Velmorine/transfer/attachment_preparation.h"

#include <algorithm>
#include <system_error>

#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/source_verification.h"
#include "native/product/product_identifier.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

// Every task posted here goes to one platform serial queue labelled with the product-scoped role,
// so tasks posted to one executor run one after another.
class SerialQueueExecutor final : public Executor {
 public:
  explicit SerialQueueExecutor(const std::string& role) : queue_(product_scoped(role)) {}
  void post(std::function<void()> work) override { queue_.async(std::move(work)); }

 private:
  platform::SerialQueue queue_;
};

}  // namespace

std::shared_ptr<Executor> makeSerialQueueExecutor(const std::string& role) {
  return std::make_shared<SerialQueueExecutor>(role);
}

// The constructor is private, so std::make_shared cannot reach it; the object must still be owned
// by a shared_ptr for weak_from_this in prepare() and choose() to work.
std::shared_ptr<AttachmentPreparation> AttachmentPreparation::create(
    std::optional<std::string> recipientID, Dependencies dependencies) {
  return std::shared_ptr<AttachmentPreparation>(
      new AttachmentPreparation(std::move(recipientID), std::move(dependencies)));
}

AttachmentPreparation::AttachmentPreparation(std::optional<std::string> recipientID,
                                             Dependencies dependencies)
    : recipientID_(std::move(recipientID)), dependencies_(std::move(dependencies)) {
  if (!dependencies_.work) dependencies_.work = makeSerialQueueExecutor("prepare");
  if (!dependencies_.verificationFailed) dependencies_.verificationFailed = logVerificationFailure;
}

// Cancelling the token lets a running prepareBatch stop early; its posted result then fails to
// lock the weak pointer and is dropped.
AttachmentPreparation::~AttachmentPreparation() { cancellation_->cancel(); }

void AttachmentPreparation::willChange() const {
  if (willChange_) willChange_();
}

void AttachmentPreparation::setSelections(std::vector<ContentUrl> selections) {
  willChange();
  selections_ = std::move(selections);
}

void AttachmentPreparation::setError(std::optional<ContentFailure::Case> error) {
  willChange();
  error_ = error;
}

void AttachmentPreparation::setAllowPackages(bool allow) {
  // The old value is read before anything changes, so the test below compares against the consent
  // that was in force.
  const bool previous = allowPackages_;
  willChange();
  allowPackages_ = allow;
  // Prepares again only on a real change with something selected; for example false to true with
  // two URLs restarts the preparation, since prepare() cancels the running one.
  if (allow != previous && !selections_.empty()) prepare();
}

bool AttachmentPreparation::bindRecipient(const std::string& contactID) {
  // Binding the same contact again succeeds and changes nothing.
  if (recipientID_ && *recipientID_ != contactID) return false;
  recipientID_ = contactID;
  return true;
}

void AttachmentPreparation::cancel() {
  // Moving the revision first makes any result already posted by an earlier preparation stale in
  // publishResult; a fresh token is made so the next preparation does not share the cancelled one.
  ++revision_;
  cancellation_->cancel();
  cancellation_ = std::make_shared<ContentCancellation>();
  willChange();
  prepared_.reset();
  willChange();
  preparing_ = false;
  willChange();
  error_.reset();
}

void AttachmentPreparation::prepare() {
  // Cancelling first clears the result and error, so an empty selection ends with nothing
  // published and nothing preparing.
  cancel();
  if (selections_.empty()) return;
  // The limit is checked here on the main thread: no work is posted and preparing_ stays false.
  if (selections_.size() > static_cast<std::size_t>(kMaxTopLevelItems)) {
    willChange();
    error_ = Case::topLevelLimit;
    return;
  }
  const std::int64_t revision = revision_;
  willChange();
  preparing_ = true;
  // The task captures copies, so later changes to the selection or consent do not reach running
  // work, and a weak pointer, so queued work does not keep this object alive.
  dependencies_.work->post(
      [weak = weak_from_this(), revision, urls = selections_, allow = allowPackages_,
       token = cancellation_, services = dependencies_.services,
       verificationFailed = dependencies_.verificationFailed, main = dependencies_.main] {
        std::shared_ptr<PreparedBatch> batch;
        std::optional<Case> failure;
        try {
          batch = prepareBatch(urls, allow, *token, services, verificationFailed);
        } catch (const ContentFailure& error) {
          failure = error.failure();
        } catch (const std::system_error&) {
          failure = Case::access;
        } catch (...) {
          // The work queue's step: the selection shows as unreadable and the bug is reported.
          platform::report_unexpected_failure("AttachmentPreparation.prepare");
          failure = Case::access;
        }
        // Success or failure, the outcome is always posted to the main executor; only there is
        // state touched.
        main->post([weak, revision, batch = std::move(batch), failure] {
          if (const auto self = weak.lock()) self->publishResult(revision, batch, failure);
        });
      });
}

void AttachmentPreparation::publishResult(std::int64_t revision,
                                          std::shared_ptr<PreparedBatch> batch,
                                          std::optional<ContentFailure::Case> failure) {
  // A result from before the latest cancel is dropped without touching any property.
  if (revision != revision_) return;
  willChange();
  preparing_ = false;
  willChange();
  if (batch) {
    prepared_ = std::move(batch);
  } else {
    error_ = failure;
  }
}

void AttachmentPreparation::add(const std::vector<ContentUrl>& urls) {
  std::vector<ContentUrl> selections = selections_;
  for (const auto& url : urls) {
    // Only file URLs are kept, skipping those already selected or already appended in this call;
    // the order of first appearance is kept.
    if (url.isFile() && std::find(selections.begin(), selections.end(), url) == selections.end()) {
      selections.push_back(url);
    }
  }
  // An unchanged selection does not restart preparation, so dropping the same files again costs
  // nothing.
  if (selections == selections_) return;
  setSelections(std::move(selections));
  prepare();
}

std::int64_t AttachmentPreparation::beginImport() {
  willChange();
  ++pendingImports_;
  return importGeneration_;
}

void AttachmentPreparation::importFinished(const std::vector<ContentUrl>& urls, bool failed,
                                           std::int64_t generation) {
  // A stale import is ignored whole, including the pending count, which clear() has already set to
  // zero.
  if (generation != importGeneration_) return;
  add(urls);
  willChange();
  // Clamped so the count never goes below zero.
  pendingImports_ = std::max<std::int64_t>(pendingImports_ - 1, 0);
  if (failed) {
    // The files that did load stay selected, but their preparation is stopped and the error shows
    // access.
    cancel();
    willChange();
    error_ = Case::access;
  }
}

void AttachmentPreparation::choose(AttachmentPick pick) {
  // choosing_ keeps a second chooser from opening while one shows.
  if (choosing_ || !dependencies_.chooser) return;
  // Published, as the composer hands the keyboard back to the text once the chooser closes.
  willChange();
  choosing_ = true;
  // The generation is taken now, so a clear while the chooser is open discards what it returns.
  const std::int64_t generation = importGeneration_;
  dependencies_.chooser->choose(
      pick, [weak = weak_from_this(), generation,
             main = dependencies_.main](std::optional<std::vector<ContentUrl>> urls) {
        // The chooser may answer from any thread, so state is touched only after the hop to main;
        // choosing_ is reset even when the pick is discarded.
        main->post([weak, generation, urls = std::move(urls)] {
          const auto self = weak.lock();
          if (!self) return;
          self->willChange();
          self->choosing_ = false;
          if (self->importGeneration_ == generation && urls && !urls->empty()) self->add(*urls);
        });
      });
}

void AttachmentPreparation::clear() {
  cancel();
  // Moving the generation here makes importFinished and chooser results from before this clear add
  // nothing.
  ++importGeneration_;
  willChange();
  pendingImports_ = 0;
  setSelections({});
  // With the selection already empty, resetting the consent does not start a preparation.
  setAllowPackages(false);
}

void AttachmentPreparation::finishSent(const core::Uuid& batchID) {
  // Clears only when the accepted batch is still the one shown, so a newer preparation made since
  // then is kept.
  if (prepared_ && prepared_->id() == batchID) clear();
}

}  // namespace velmorine::transfer
