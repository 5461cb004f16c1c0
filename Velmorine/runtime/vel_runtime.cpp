/*
 * Builds the runtime's parts in member order around one serial queue and tears them down on that
 * queue. Each public operation wraps its body in onQueue or onQueueWeakly, runs the matching step
 * there, and hands any completion back through onMain so it lands behind the snapshot that step
 * made due. Environment hooks left empty get system defaults before any part is built.
 */
#include "Velmorine/runtime/vel_runtime.h"

#include <sys/random.h>

#include <cctype>
#include <thread>
#include <utility>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/runtime_queue_key.h"
#include "Velmorine/runtime/runtime_text.h"
#include "native/product/product_identifier.h"
#include "platform/bundle/bundle.h"

namespace velmorine::runtime {

namespace {

// getrandom may return fewer bytes than asked, so it is called until the buffer is full; a call
// cut short by a signal (EINTR) is retried, and any other error returns false with the buffer
// partly filled. An empty span returns true without a call.
bool systemRandom(std::span<uint8_t> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

// What the environment leaves out, filled in before any part takes its clocks.
RuntimeEnvironment completed(RuntimeEnvironment environment) {
  // Only empty hooks are replaced, so a test's computer name, random source or clock stays. A null
  // uptime must be filled here, since queue_ is built from environment_.uptime right after.
  if (!environment.computerName) {
    environment.computerName = [] { return platform::computerName(); };
  }
  if (!environment.random) environment.random = systemRandom;
  if (!environment.uptime) environment.uptime = platform::system_uptime_clock();
  return environment;
}

}  // namespace

bool sendOnSession(const std::shared_ptr<network::SecurePeerSession>& session,
                   const VEFrame& frame) {
  // A null session fails the send without touching any queue; otherwise the caller must already be
  // on the session's queue.
  if (!session) return false;
  session->assertOnQueue();
  return session->send(frame);
}

std::shared_ptr<VelRuntime> VelRuntime::create(std::filesystem::path directory,
                                               std::shared_ptr<store::IdentityKeychain> keychain,
                                               std::shared_ptr<reminders::ReminderClient> reminders,
                                               network::DiscoveryFactory makeDiscovery,
                                               bool durableReceipts, FrameSender acknowledgeChat,
                                               FrameSender acknowledgeCommit,
                                               RuntimeEnvironment environment) {
  // The constructor is private, so std::make_shared cannot reach it; building the shared_ptr from
  // new here is what lets shared_from_this and weak_from_this work in onQueue and onQueueWeakly.
  return std::shared_ptr<VelRuntime>(
      new VelRuntime(std::move(directory), std::move(keychain), std::move(reminders),
                     std::move(makeDiscovery), durableReceipts, std::move(acknowledgeChat),
                     std::move(acknowledgeCommit), std::move(environment)));
}

// Members start in declaration order, not the order written below: environment_ is completed
// before queue_ takes its clock, and each part is given only parts declared before it. The
// parameter `directory` hides the member of that name, so the member is this->directory;
// `reminders` is moved into its member, so chat reads this->reminders.
VelRuntime::VelRuntime(std::filesystem::path directory,
                       std::shared_ptr<store::IdentityKeychain> keychain,
                       std::shared_ptr<reminders::ReminderClient> reminders,
                       network::DiscoveryFactory makeDiscovery, bool durableReceipts,
                       FrameSender acknowledgeChat, FrameSender acknowledgeCommit,
                       RuntimeEnvironment environment)
    : environment_(completed(std::move(environment))),
      queue_(std::make_unique<RuntimeQueue>(RuntimeQueue::Key{}, product_scoped("runtime"),
                                            environment_.uptime)),
      snapshots(*queue_, environment_.mainQueue, snapshotSources()),
      directoryURL(std::move(directory)),
      keychain(std::move(keychain)),
      durableReceipts(durableReceipts),
      makeDiscovery(std::move(makeDiscovery)),
      // A full directory makes room by forgetting the device the user would miss least, so
      // forged announcements cannot push out the devices the user has.
      directory(
          [this](const std::string& deviceID) {
            assertOnRuntimeQueue(*queue_);
            return peerStanding(network::DeviceID(deviceID));
          },
          network::kMaximumPeers,
          // Routes announced with the key the user trusts the device with keep their places
          // against copies under keys made up.
          [this](const std::string& deviceID) -> std::optional<std::string> {
            assertOnRuntimeQueue(*queue_);
            // Until the store opens trustDesk is empty, so no route keeps its place by a pinned
            // key; an empty fingerprint means none pinned and also gives nullopt.
            if (!trustDesk) return std::nullopt;
            auto fingerprint = trustDesk->pinnedFingerprint(
                network::DeviceContact::ownOf(network::DeviceID(deviceID)));
            if (fingerprint.empty()) return std::nullopt;
            return fingerprint;
          }),
      // A contact's changed key never makes way for strangers': one whose record was lost too.
      // Asked of the contact the change concerns, the device's own: another contact of the device
      // being the user's makes this one none.
      keys({.isContact =
                [this](const network::DeviceContact& contact) {
                  assertOnRuntimeQueue(*queue_);
                  // Without a trust desk no contact counts as the user's and no key as trusted
                  // before.
                  return trustDesk && trustDesk->isUsersContact(contact.id());
                },
            .trustedBefore =
                [this](const network::DeviceID& device, const std::vector<uint8_t>& key) {
                  assertOnRuntimeQueue(*queue_);
                  return trustDesk && trustDesk->trustedUntil(device.text(), key).has_value();
                }}),
      sessions(*queue_, environment_.uptime, this->directory, keys, sessionsDelegate()),
      reminders(std::move(reminders)),
      history(*queue_, snapshots,
              [this](const std::string& code) {
                assertOnRuntimeQueue(*queue_);
                // History failures reach the outside only as diagnostic codes.
                diagnose(code);
              }),
      chat(*queue_, environment_.uptime, environment_.wallClock, environment_.strangerKeep,
           std::move(acknowledgeChat), this->reminders, snapshots, sessions, history,
           reminderSchedule, chatSurroundings()),
      transfers(*queue_,
                {.mainQueue = environment_.mainQueue,
                 .uptime = environment_.uptime,
                 .wallClock = environment_.wallClock,
                 .random = environment_.random,
                 .receive = environment_.receive,
                 .outboxFolder = directoryURL / "attachment-outbox",
                 .acknowledgeCommit = std::move(acknowledgeCommit),
                 .fileQueue = {}},
                sessions, snapshots, history, transferSurroundings()) {}

VelRuntime::~VelRuntime() {
  // Without a queue there is nothing to run the teardown on.
  if (!queue_) return;
  // What lives on the queue is torn down on it. Nothing can call into this runtime any more:
  // every callback holds it weakly.
  auto teardown = [this] {
    assertOnRuntimeQueue(*queue_);
    // Listener, timer and discovery stop first so nothing new arrives while the sessions are
    // dropped; their handles are released after, and the transfers go last.
    if (listener) listener->cancel();
    if (timer) timer->cancel();
    if (discovery) {
      // Discovery is stopped from its own queue, which must be the current one here.
      discovery->queue().assert_current();
      discovery->stop();
    }
    sessions.dropAll();
    discovery.reset();
    timer.reset();
    listener.reset();
    transfers.tearDown();
  };
  if (queue_->is_current()) {
    // The last owner let go on the queue itself (a weakly held closure that won the race); a
    // queue cannot be stopped from its own thread, so another thread does it.
    teardown();
    // queue_ is moved into a detached thread that destroys it off the queue's own thread; the
    // members destroyed after this see a null queue_.
    std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
  } else {
    // From any other thread the teardown runs synchronously, so the destructor returns only once
    // it has finished.
    queue_->sync(teardown);
  }
}

void VelRuntime::onQueue(std::function<void(VelRuntime&)> body) {
  // The closure owns a shared_ptr, so the runtime outlives every other owner until the body has
  // run.
  queue_->async([self = shared_from_this(), body = std::move(body)] { body(*self); });
}

void VelRuntime::onQueueWeakly(std::function<void(VelRuntime&)> body) {
  queue_->async([weak = weakSelf(), body = std::move(body)] {
    // If the last owner let go first, lock fails and the body is dropped unrun.
    if (auto self = weak.lock()) body(*self);
  });
}

void VelRuntime::onMain(std::function<void()> work) { snapshots.postBehindDue(std::move(work)); }

void VelRuntime::diagnose(const std::string& code) const {
  assertOnRuntimeQueue(*queue_);
  // An empty onDiagnostic drops the code.
  if (environment_.onDiagnostic) environment_.onDiagnostic(code);
}

double VelRuntime::wallSeconds() const {
  // Seconds since the wall clock's epoch, fractions kept.
  const std::chrono::duration<double> since = environment_.wallClock().time_since_epoch();
  return since.count();
}

void VelRuntime::setOnSnapshot(std::function<void(RuntimeSnapshot)> handler) {
  // The caller blocks until the handler is installed; capturing by reference holds only because
  // sync returns after the body ran.
  queue_->sync([&] {
    assertOnRuntimeQueue(*queue_);
    snapshots.deliverTo(std::move(handler));
  });
}

void VelRuntime::start() {
  onQueue([](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // Start opens the store on the queue; everything after that follows from openStore.
    self.openStore();
  });
}

void VelRuntime::suspend(std::function<void()> paused) {
  onQueue([paused = std::move(paused)](VelRuntime& self) mutable {
    assertOnRuntimeQueue(*self.queue_);
    self.suspendOnQueue(std::move(paused));
  });
}

void VelRuntime::resume() {
  onQueue([](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.resumeOnQueue();
  });
}

void VelRuntime::shutdown(std::function<void()> completion) {
  onQueue([completion = std::move(completion)](VelRuntime& self) mutable {
    assertOnRuntimeQueue(*self.queue_);
    self.shutdownOnQueue(std::move(completion));
  });
}

void VelRuntime::connectPeer(network::DeviceID device) {
  onQueueWeakly([device = std::move(device)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // Held weakly: a dial asked for while the runtime goes away is dropped.
    self.sessions.dial(device);
  });
}

void VelRuntime::sendText(network::DeviceContact contact, std::string text,
                          std::function<void(std::optional<SendRejection>)> completion) {
  onQueue([contact = std::move(contact), text = std::move(text),
           completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // The rejection is taken on the queue and copied, with the completion, into the main-queue
    // closure.
    const auto rejection = self.chat.send(contact, text);
    // A reply makes a device that wrote first the user's contact.
    self.rememberContactAddresses();
    if (completion) self.onMain([completion, rejection] { completion(rejection); });
  });
}

void VelRuntime::selectConversation(network::DeviceContact contact, bool earlier) {
  onQueue([contact = std::move(contact), earlier](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // Only the contact's identifier reaches the history.
    self.history.loadConversation(contact.id(), earlier);
  });
}

void VelRuntime::setNetworkEnabled(bool value) {
  onQueue([value](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.setNetworkEnabledOnQueue(value);
  });
}

void VelRuntime::updatePreferences(std::function<void(store::AppPreferences&)> change) {
  onQueue([change = std::move(change)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.updatePreferencesOnQueue(change);
  });
}

void VelRuntime::refreshDeviceName() {
  onQueue([](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.refreshDeviceNameOnQueue();
  });
}

void VelRuntime::renameDevice(std::optional<std::string> name, Completion completion) {
  onQueue([name = std::move(name), completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // The result is computed on the queue; the completion hears it on the main queue, behind the
    // snapshot the rename made due.
    const bool done = self.renameDeviceOnQueue(name);
    if (completion) self.onMain([completion, done] { completion(done); });
  });
}

void VelRuntime::hideEndedTransfers(TransferSelection selection, Completion completion) {
  onQueue([selection = std::move(selection), completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // Same pattern: a false result still reaches the completion.
    const bool done = self.hideEndedTransfersOnQueue(selection);
    if (completion) self.onMain([completion, done] { completion(done); });
  });
}

void VelRuntime::resetDevices(Completion completion) {
  onQueue([completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // The completion gets the step's result; no completion means nothing is posted.
    const bool done = self.resetDevicesOnQueue();
    if (completion) self.onMain([completion, done] { completion(done); });
  });
}

}  // namespace velmorine::runtime
