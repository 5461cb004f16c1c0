#pragma once

// Transfer engines in one process, joined by real peer sessions (handshake, HELLO, encryption)
// over streams that the test drives: every byte moves only inside `settle`, on the one queue
// that plays the runtime's, and time moves only when the test moves the clock. A device stands
// in for its runtime with hooks that record what the engine asked of them and fail on demand;
// a device without an engine is a scripted peer that sends whatever frames the test builds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Velmorine/network/network_output_budget.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/content_preparation.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "native/secure/ve_secure_channel.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/network/fake_stream.h"
#include "tests/Velmorine/network/session_fixtures.h"
#include "tests/Velmorine/transfer/transfer_engine_test_peer.h"

namespace velmorine::transfer::testing {

using Session = std::shared_ptr<network::SecurePeerSession>;

// One end of the world: a device with its engine (or a scripted peer without one) and the
// hooks a runtime would install.
struct Device {
  std::string id;
  std::string name;
  std::string nonce;
  std::shared_ptr<const VEIdentity> identity;
  std::shared_ptr<TransferEngine> engine;

  // Set for another key of a device that the user kept apart as a contact of its own: that
  // contact's identifier.
  std::optional<std::string> keptApartAs;

  // The contact its peers' sessions file it under: the world's trust gives each device one, and
  // each key of it kept apart another.
  network::DeviceContact contact() const {
    return network::DeviceContact(network::DeviceID(id), keptApartAs.value_or("contact-" + id));
  }
  // What its peers hold its control session under in `controls`: its identifier, or its contact
  // when it is a key kept apart.
  std::string controlKey() const { return keptApartAs.value_or(id); }

  // The peers' control sessions, by their `controlKey`.
  std::map<std::string, Session> controls;
  // Sessions that ended, with the peer they were with and whether they carried data.
  int closedControls = 0;
  int closedData = 0;
  // Frames the engine refused, by kind, and the case of each refusal (none for a failure that
  // is no ContentFailure).
  std::vector<std::string> refused;
  std::vector<std::optional<ContentFailure::Case>> refusedCases;
  // What a scripted peer received: the frame and whether it came on a data session.
  std::vector<std::pair<VEFrame, bool>> received;
  // The data sessions it opened or accepted, newest last.
  std::vector<Session> dataSessions;

  // What the hooks saw.
  std::vector<RuntimeTransfer> persisted;
  std::vector<store::ReceiveJournal> journals;
  std::vector<core::Uuid> commits;
  std::vector<store::ReceiveJournal> retired;
  int changes = 0;
  int storageFailures = 0;
  // Faults: a hook throws while its flag is set, what the runtime's would throw unless told
  // otherwise.
  std::function<bool(const RuntimeTransfer&)> persistFails;
  std::exception_ptr persistFailure =
      std::make_exception_ptr(store::ConversationHistoryFailure::storage(10));
  bool journalFails = false;
  bool commitFails = false;
  std::exception_ptr commitFailure =
      std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error)));
  bool acknowledgementsRefused = false;
  bool openDataFails = false;
  bool localIDMissing = false;
  // Answers for the engine's local identifier in place of `id`, while set.
  std::function<std::optional<std::string>()> localID;
  // Which of its outgoing transfers the engine takes for the outbox's; none while unset.
  std::function<bool(const RuntimeTransfer&)> durableOutgoing;
  // Its streams keep their writes (a peer that stops reading), new ones too.
  bool writesHeld = false;
  // Each of its streams keeps its writes once this many bytes went out on it.
  std::optional<size_t> writeAllowance;
  // Opens its file queue again once set; `settle` leaves a held queue alone.
  std::shared_ptr<std::promise<void>> fileWorkGate;
  // The host its sessions come from, as their peers see it; none unknown.
  std::optional<std::string> address;
  // The contact identifiers its engine takes for the user's contacts.
  std::set<std::string> usersContacts;
  // What its engine's waiting offers' manifests may hold together, when not the engine's own.
  std::optional<std::uint64_t> waitingManifestBound;
  // Its engine's receive services, when not the engine's own.
  std::optional<ReceiveServices> receive;

  // The frames of `kind` a scripted peer received.
  std::vector<VEFrame> receivedOfKind(const std::string& kind) const {
    std::vector<VEFrame> found;
    for (const auto& [frame, onData] : received) {
      if (frame.kind() == kind) found.push_back(frame);
    }
    return found;
  }
};

class EngineWorld {
 public:
  EngineWorld() = default;
  ~EngineWorld() {
    for (auto& device : devices_) releaseFileWork(*device);
    // What lives on the queue goes on it.
    run([&] {
      for (auto& device : devices_) {
        const auto controls = device->controls;
        const auto dataSessions = device->dataSessions;
        for (const auto& [peer, session] : controls) session->close(nullptr);
        for (const auto& session : dataSessions) session->close(nullptr);
        device->controls.clear();
        device->dataSessions.clear();
        device->engine.reset();
      }
      sessions_.clear();
    });
  }
  EngineWorld(const EngineWorld&) = delete;
  EngineWorld& operator=(const EngineWorld&) = delete;

  platform::SerialQueue& queue() { return queue_; }
  double now() const { return clock_->now(); }

  void run(const std::function<void()>& work) { queue_.sync(work); }

  // A device with an engine, or a scripted peer.
  Device& device(const std::string& name, bool withEngine = true) {
    auto device = std::make_unique<Device>();
    device->id = deviceIDFor(devices_.size());
    device->name = name;
    device->nonce = std::string(64, static_cast<char>('a' + devices_.size()));
    device->identity = *VEIdentity::generate();
    Device& made = *device;
    devices_.push_back(std::move(device));
    if (withEngine) startEngine(made);
    return made;
  }
  // A scripted peer with the identifier of `of` and a key of its own, which the world's trust
  // keeps apart as another contact of that device.
  Device& keptApart(const Device& of, const std::string& name) {
    Device& made = device(name, false);
    made.id = of.id;
    made.keptApartAs = "contact-" + of.id + "-" + name;
    return made;
  }
  // Gives a device made without one its engine, with the hooks set as its fields say now.
  void startEngine(Device& device) {
    run([&] { device.engine = makeEngine(device); });
  }

  // `from` dials `to` for a control session; true once both ends hold it.
  bool link(Device& from, Device& to) {
    connect(from, to, VEProtocol::kPurposeControl);
    settle();
    return from.controls.contains(to.controlKey()) && to.controls.contains(from.controlKey());
  }

  // Opens a data session from `from` to `to`, as a runtime's openData does; on the queue.
  Session openData(Device& from, Device& to) {
    return connect(from, to, VEProtocol::kPurposeData).first;
  }

  // Moves bytes, file work and results until nothing more happens and no read of a running file
  // queue is under way.
  void settle() {
    std::string before;
    for (int round = 0; round < 100000; ++round) {
      bool progress = false;
      run([&] { progress = pumpStreams(); });
      for (auto& device : devices_) {
        if (!device->engine || device->fileWorkGate) continue;
        std::promise<void> flushed;
        run([&] { device->engine->flush([&] { flushed.set_value(); }); });
        flushed.get_future().wait();
      }
      std::string after;
      bool reading = false;
      run([&] {
        after = signature();
        reading = readUnderWay();
      });
      // A read's result that came back during a flush queues the sender's next read, which that
      // flush did not wait for: a sender whose peer stopped reading reads on, one read a round,
      // while nothing else moves and its state reads the same each round. Settled then, its
      // next frames would go out behind the test's back, after the clock the test moves next.
      // (A receiver's writes are queued by frames the streams deliver, which count as progress.)
      if (!progress && !reading && after == before) return;
      before = std::move(after);
    }
    ADD_FAILURE() << "the world never settled";
  }

  // One pass over the streams and what it posts to the engines' queue, without waiting for
  // their file work (which a test may hold); false when nothing moved.
  bool pumpOnce() {
    bool progress = false;
    run([&] { progress = pumpStreams(); });
    return progress;
  }

  void advance(double seconds) {
    clock_->advance(seconds);
    settle();
  }
  // Moves the clock and runs each engine's tick, as the runtime's timer does once a second.
  void tickAfter(double seconds) {
    clock_->advance(seconds);
    run([&] {
      for (auto& device : devices_) {
        if (device->engine) device->engine->tick();
      }
    });
    settle();
  }

  // Holds back the writes of `device`'s end of every stream towards `peer` (a peer that stops
  // reading), or lets them go again.
  void holdWrites(Device& device, bool hold) {
    run([&] {
      device.writesHeld = hold;
      for (auto& link : streams_) {
        if (link.owner == &device) link.state->holdWrites = hold;
      }
    });
  }

  // Holds `device`'s file queue (a disk busy with other work) until `releaseFileWork`: what
  // the engine queues meanwhile waits behind it.
  void holdFileWork(Device& device) {
    auto gate = std::make_shared<std::promise<void>>();
    run([&] {
      device.fileWorkGate = gate;
      inside(device.engine).io->async([opened = gate->get_future().share()] { opened.wait(); });
    });
  }
  void releaseFileWork(Device& device) {
    std::shared_ptr<std::promise<void>> gate;
    run([&] { gate = std::exchange(device.fileWorkGate, nullptr); });
    if (gate) gate->set_value();
  }

  // Lets go of `device`'s data sessions that have ended, as a runtime does.
  void dropEndedDataSessions(Device& device) {
    run([&] {
      const auto ended = [&](const Session& session) {
        return session->closed() &&
               std::ranges::find(device.dataSessions, session) != device.dataSessions.end();
      };
      std::erase_if(sessions_, ended);
      std::erase_if(device.dataSessions, [](const Session& session) { return session->closed(); });
    });
  }

  // Cuts every stream of `device`: its sessions end on both sides.
  void cut(Device& device) {
    run([&] {
      for (auto& link : streams_) {
        if (link.owner == &device || link.peerOwner == &device) {
          link.state->errorPending = std::make_error_code(std::errc::connection_reset);
          link.peer->errorPending = std::make_error_code(std::errc::connection_reset);
        }
      }
    });
    settle();
  }

  // The work of a transfer in `device`'s engine, on the queue.
  std::shared_ptr<TransferWork> work(Device& device, const std::string& id) {
    std::shared_ptr<TransferWork> found;
    run([&] {
      if (const auto entry = inside(device.engine).work.find(id);
          entry != inside(device.engine).work.end()) {
        found = entry->second;
      }
    });
    return found;
  }
  std::optional<RuntimeTransfer> transfer(Device& device, const std::string& id) {
    auto entry = work(device, id);
    if (!entry) return std::nullopt;
    std::optional<RuntimeTransfer> snapshot;
    run([&] { snapshot = entry->snapshot; });
    return snapshot;
  }
  // The one transfer an engine holds besides those listed in `besides`.
  std::optional<RuntimeTransfer> onlyTransfer(Device& device) {
    std::optional<RuntimeTransfer> found;
    run([&] {
      const auto all = device.engine->transfers();
      if (all.size() == 1) found = all.front();
    });
    return found;
  }

  // Sends a frame on a session from the queue.
  bool send(const Session& session, const VEFrame& frame) {
    bool sent = false;
    run([&] { sent = session->send(frame); });
    settle();
    return sent;
  }

  // The current wall time the engines stamp records with; every read moves it a millisecond,
  // so creation order is always strict.
  store::Date wallNow() { return store::Date{wall_ += 0.001}; }

 private:
  struct StreamLink {
    Device* owner;
    Device* peerOwner;
    std::shared_ptr<network::testing::FakeStreamState> state;
    std::shared_ptr<network::testing::FakeStreamState> peer;
    bool endDelivered = false;
    size_t written = 0;
  };

  // Devices made earlier sort first.
  static std::string deviceIDFor(size_t index) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", index + 1);
    return id;
  }

  std::shared_ptr<TransferEngine> makeEngine(Device& device) {
    TransferEngine::Services services;
    services.uptime = clock_;
    services.wallClock = [this] { return wallNow(); };
    services.random = [counter = std::make_shared<int>(0)](std::span<std::uint8_t> bytes) {
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>((*counter)++ * 37 + 11);
      return true;
    };
    if (device.waitingManifestBound) services.waitingManifestBound = *device.waitingManifestBound;
    if (device.receive) services.receive = *device.receive;
    // The delegate reads the device at every call, so a test changes what it answers there.
    TransferEngine::Delegate delegate;
    delegate.localID = [&device]() -> std::optional<std::string> {
      if (device.localID) return device.localID();
      if (device.localIDMissing) return std::nullopt;
      return device.id;
    };
    // The world's own contact of a device is under its identifier, a key kept apart under its
    // contact.
    delegate.control = [&device](const network::DeviceContact& contact) -> Session {
      const std::string& id = contact.device().text();
      const std::string key = contact.id() == "contact-" + id ? id : contact.id();
      const auto found = device.controls.find(key);
      return found == device.controls.end() ? nullptr : found->second;
    };
    delegate.openData = [this, &device](const network::DeviceContact& contact) -> Session {
      if (device.openDataFails) throw ContentFailure(ContentFailure::Case::access);
      for (auto& other : devices_) {
        if (other->id == contact.device().text()) return openData(device, *other);
      }
      throw ContentFailure(ContentFailure::Case::access);
    };
    delegate.changed = [&device] { ++device.changes; };
    delegate.durableOutgoing = [&device](const RuntimeTransfer& transfer) {
      return device.durableOutgoing && device.durableOutgoing(transfer);
    };
    delegate.usersContact = [&device](const network::DeviceContact& contact) {
      return device.usersContacts.contains(contact.id());
    };
    delegate.persistSnapshot = [&device](const RuntimeTransfer& transfer) {
      if (device.persistFails && device.persistFails(transfer)) {
        std::rethrow_exception(device.persistFailure);
      }
      device.persisted.push_back(transfer);
    };
    delegate.recordJournal = [&device](const store::ReceiveJournal& journal, const ContentUrl&) {
      if (device.journalFails) throw ContentFailure(ContentFailure::Case::io);
      device.journals.push_back(journal);
    };
    delegate.recordCommit = [&device](const core::Uuid& id, const ContentUrl&) {
      if (device.commitFails) std::rethrow_exception(device.commitFailure);
      device.commits.push_back(id);
    };
    delegate.retireJournal = [&device](const store::ReceiveJournal& journal) {
      device.retired.push_back(journal);
    };
    delegate.storageFailed = [&device] { ++device.storageFailures; };
    return TransferEngine::create(
        queue_,
        [&device](const Session& session, const VEFrame& frame) {
          return !device.acknowledgementsRefused && session->send(frame);
        },
        std::move(services), std::move(delegate));
  }

  // A session pair: `from` dials `to` for `purpose`. On the queue or off it.
  std::pair<Session, Session> connect(Device& from, Device& to, uint32_t purpose) {
    std::pair<Session, Session> pair;
    auto body = [&] {
      auto ours = std::make_shared<network::testing::FakeStreamState>();
      auto theirs = std::make_shared<network::testing::FakeStreamState>();
      ours->holdWrites = from.writesHeld;
      theirs->holdWrites = to.writesHeld;
      const auto endpointOf = [](const Device& device) -> std::optional<platform::Endpoint> {
        if (!device.address) return std::nullopt;
        return platform::Endpoint{asio::ip::make_address(*device.address), 9};
      };
      ours->remote = endpointOf(to);
      theirs->remote = endpointOf(from);
      streams_.push_back({&from, &to, ours, theirs});
      streams_.push_back({&to, &from, theirs, ours});
      auto dialChannel = VESecureChannel::withIdentity(from.identity, true, purpose);
      auto acceptChannel = VESecureChannel::withIdentity(to.identity, false, 0);
      auto dialled =
          network::SecureConnection::over(std::make_unique<network::testing::FakeStream>(ours),
                                          std::move(*dialChannel), queue_, budget_);
      auto accepted =
          network::SecureConnection::over(std::make_unique<network::testing::FakeStream>(theirs),
                                          std::move(*acceptChannel), queue_, budget_);
      pair.first = attach(from, to, std::move(dialled), purpose, true);
      pair.second = attach(to, from, std::move(accepted), purpose, false);
    };
    if (queue_.is_current()) {
      body();
    } else {
      run(body);
    }
    return pair;
  }

  Session attach(Device& self, Device& peer, std::shared_ptr<network::SecureConnection> connection,
                 uint32_t purpose, bool dialled) {
    network::SecurePeerSession::Configuration configuration{
        self.id,
        self.nonce,
        self.identity,
        dialled ? std::optional(network::DeviceID(peer.id)) : std::nullopt,
        dialled ? purpose : 0,
        nullptr,
        false};
    auto session = network::SecurePeerSession::create(std::move(connection), configuration);
    sessions_.push_back(session);
    const bool data = purpose == VEProtocol::kPurposeData;
    if (data) self.dataSessions.push_back(session);
    network::SecurePeerSession::Handlers handlers;
    handlers.lookup =
        [&peer](
            const network::SecurePeerSession::HelloClaim& hello) -> std::optional<VEAnnouncement> {
      if (hello.deviceID != peer.id) return std::nullopt;
      return network::testing::announcementOf(
          peer.id, *VEProtocol::fingerprint(peer.identity->publicKey()), peer.nonce);
    };
    handlers.authenticate = [&peer](const network::DeviceID&, std::span<const uint8_t>) {
      return peer.contact();
    };
    std::weak_ptr<network::SecurePeerSession> weak = session;
    handlers.onReady = [&self, &peer, weak, data](const network::AuthenticatedPeer&) {
      auto live = weak.lock();
      if (!live) return;
      if (data) {
        if (self.engine) self.engine->dataSessionReady(live);
        return;
      }
      self.controls[peer.controlKey()] = live;
    };
    // As the runtime does: a data session's room goes to its transfer, an admitted control
    // session's to the peer's manifests.
    handlers.onWritable = [&self, weak, data] {
      auto live = weak.lock();
      if (!live || live->closed() || !live->peer() || !self.engine) return;
      if (data) {
        self.engine->dataWritable(live->connection()->id());
      } else {
        self.engine->streamManifest(live->peer()->contact);
      }
    };
    handlers.onFrame = [&self, weak, data](const VEFrame& frame,
                                           const network::AuthenticatedPeer& who) {
      auto live = weak.lock();
      if (!live) return;
      // An answer to the session's own PING, which the runtime drops before the engine.
      if (frame.frame().type == protocol::FrameKind::pong) return;
      if (!self.engine) {
        self.received.emplace_back(frame, data);
        return;
      }
      try {
        if (data) {
          self.engine->handleDataFrame(frame, live);
        } else {
          self.engine->handleControlFrame(frame, who, live);
        }
      } catch (const ContentFailure& failure) {
        self.refused.push_back(frame.kind());
        self.refusedCases.push_back(failure.failure());
        live->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
      } catch (...) {
        self.refused.push_back(frame.kind());
        self.refusedCases.push_back(std::nullopt);
        live->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
      }
    };
    handlers.onFailure = [&self, &peer, weak, data,
                          id = session->connection()->id()](std::exception_ptr) {
      auto live = weak.lock();
      if (data) {
        ++self.closedData;
        if (self.engine) self.engine->dataSessionClosed(id);
        return;
      }
      ++self.closedControls;
      if (!live || !live->peer()) return;
      const auto current = self.controls.find(peer.controlKey());
      if (current == self.controls.end() || current->second != live) return;
      self.controls.erase(current);
      if (self.engine) self.engine->peerLost(live->peer()->contact);
    };
    session->start(std::move(handlers));
    return session;
  }

  // One pass over every stream; a stream whose end was cancelled shows its peer the end.
  bool pumpStreams() {
    bool progress = false;
    // Stepping a stream may open new sessions, and so grow the list: entries are read by index.
    for (size_t i = 0; i < streams_.size(); ++i) {
      const auto state = streams_[i].state;
      const auto peer = streams_[i].peer;
      if (state->cancelled && !streams_[i].endDelivered && !peer->cancelled) {
        streams_[i].endDelivered = true;
        peer->endPending = true;
        progress = true;
      }
      // Writes go one at a time, so that an allowance stops them where it runs out.
      const Device* owner = streams_[i].owner;
      while (!state->holdWrites && !state->sends.empty() && !state->cancelled) {
        if (owner->writeAllowance && streams_[i].written >= *owner->writeAllowance) {
          state->holdWrites = true;
          break;
        }
        auto send = std::move(state->sends.front());
        state->sends.pop_front();
        streams_[i].written += send.bytes.size();
        peer->inbox.insert(peer->inbox.end(), send.bytes.begin(), send.bytes.end());
        if (send.completion) send.completion({});
        progress = true;
      }
      progress = network::testing::stepStream(*state, peer.get()) || progress;
    }
    return progress;
  }

  // Whether a sender's read on a file queue that runs has yet to report back.
  bool readUnderWay() const {
    for (const auto& device : devices_) {
      if (!device->engine || device->fileWorkGate) continue;
      for (const auto& [id, entry] : inside(*device->engine).work) {
        if (entry->sends() && entry->sending().reading) return true;
      }
    }
    return false;
  }

  std::string signature() const {
    std::string text;
    for (const auto& device : devices_) {
      text += device->id + ":" + std::to_string(device->received.size()) + ":" +
              std::to_string(device->changes) + ";";
      if (!device->engine) continue;
      auto& engine = *device->engine;
      text += std::to_string(inside(engine).data.size()) + "/" +
              std::to_string(inside(engine).dataTransfers.size());
      for (const auto& [id, entry] : inside(engine).work) {
        text += id + "," + std::string(rawValue(entry->snapshot.state)) + "," +
                std::to_string(entry->snapshot.bytes) + "," + std::to_string(entry->nextFile) + ",";
        if (entry->sends()) {
          const SendingWork& sending = entry->sending();
          text += std::to_string(sending.reading) + "," + std::to_string(sending.controlCursor) +
                  "," + std::to_string(sending.outputs.size()) + ";";
        } else {
          text += std::to_string(entry->receiving().pendingIO) + ";";
        }
      }
    }
    return text;
  }

  std::shared_ptr<platform::ManualUptimeClock> clock_ =
      std::make_shared<platform::ManualUptimeClock>(1000.0);
  platform::SerialQueue queue_{"test.runtime", clock_};
  std::shared_ptr<network::NetworkOutputBudget> budget_ =
      std::make_shared<network::NetworkOutputBudget>();
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<StreamLink> streams_;
  std::vector<Session> sessions_;
  double wall_ = 800000000.0;
};

// A batch of the files and folders at `paths`, prepared as the composer does.
inline std::shared_ptr<PreparedBatch> prepared(const std::vector<std::filesystem::path>& paths) {
  std::vector<ContentUrl> urls;
  for (const auto& path : paths) {
    urls.push_back(ContentUrl::file(path, std::filesystem::is_directory(path)));
  }
  ContentCancellation cancellation;
  return prepareBatch(urls, false, cancellation, {}, nullptr);
}

// Every file and folder below `root`, relative, with its kind, mode and bytes: two trees that
// give the same listing arrived identical.
inline std::map<std::string, std::string> treeListing(const std::filesystem::path& root) {
  std::map<std::string, std::string> listing;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status {};
    ::lstat(item.path().c_str(), &status);
    std::string description = S_ISDIR(status.st_mode) ? "d" : "f";
    description += std::to_string(status.st_mode & 07777);
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(item.path(), std::ios::binary);
      description += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    listing[std::filesystem::relative(item.path(), root).string()] = description;
  }
  return listing;
}

// The same listing with every mode replaced by what a receive gives (0600 files, 0700 folders).
inline std::map<std::string, std::string> asReceived(std::map<std::string, std::string> listing) {
  for (auto& [path, description] : listing) {
    const auto colon = description.find(':');
    const std::string rest = colon == std::string::npos ? "" : description.substr(colon);
    description =
        description[0] == 'd' ? "d" + std::to_string(0700) : "f" + std::to_string(0600) + rest;
  }
  return listing;
}

// What a destination folder holds besides received folders: stages and journals left behind.
inline std::vector<std::string> leftovers(const std::filesystem::path& destination) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(destination)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("Velmorine-", 0) != 0) found.push_back(name);
  }
  return found;
}

}  // namespace velmorine::transfer::testing
