// The chat part alone: a text the user writes, refused for a clear reason, or queued and its
// device dialled, or handed to its session and settled by its acknowledgement; a text received,
// kept once and acknowledged; and the bound on what a device that is not the user's contact makes
// the history keep, whose refusal goes unacknowledged, closes the session and is said once.

#include "Velmorine/runtime/chat_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/store/local_store.h"
#include "native/protocol/chat_frames.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "native/secure/ve_secure_channel.h"
#include "tests/Velmorine/network/fake_stream.h"
#include "tests/Velmorine/network/session_fixtures.h"
#include "tests/Velmorine/runtime/history_part.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/idle_session.h"

namespace velmorine::runtime {
namespace {

using network::DeviceContact;
using network::DeviceID;

constexpr const char* kLocalID = "77777777-7777-4777-8777-777777777777";
constexpr const char* kPeerID = "6f1c2a4e-93b5-4d7e-8a21-3c4b5d6e7f80";

// About 4.6 KiB kept for each text: five fit in one device's bound beyond the room asked.
const std::string kText(2000, 't');
constexpr StrangerKeepBound kSmallBound{.perDevice = kRoomAsked + (20 << 10),
                                        .together = kRoomAsked + (35 << 10)};

// The device at the far end of a session this device dialled, over streams the test pumps: the
// handshake completes for real, and the texts it receives are kept.
class FarDevice {
 public:
  explicit FarDevice(platform::SerialQueue& queue) : queue_(queue) {}
  ~FarDevice() {
    queue_.sync([&] { remote_.reset(); });
  }

  // On the queue: our session to it, authenticated once `settle` ran; its frames go to `onFrame`.
  std::shared_ptr<network::SecurePeerSession> dial(
      const std::shared_ptr<VEIdentity>& identity,
      std::function<void(VEFrame&, const network::AuthenticatedPeer&)> onFrame) {
    auto ours = network::SecureConnection::over(
        std::make_unique<network::testing::FakeStream>(ourEnd_),
        std::move(*VESecureChannel::withIdentity(identity, true, VEProtocol::kPurposeControl)),
        queue_, nullptr);
    auto theirs = network::SecureConnection::over(
        std::make_unique<network::testing::FakeStream>(theirEnd_),
        std::move(*VESecureChannel::withIdentity(identity_, false, 0)), queue_, nullptr);
    auto session = network::SecurePeerSession::create(
        ours, {kLocalID, std::string(64, 'a'), identity, DeviceID(kPeerID),
               VEProtocol::kPurposeControl, nullptr, false});
    remote_ = network::SecurePeerSession::create(
        theirs, {kPeerID, std::string(64, 'b'), identity_, std::nullopt, 0, nullptr, false});
    session->start(handlers(kPeerID, identity_, std::move(onFrame)));
    remote_->start(
        handlers(kLocalID, identity, [this](VEFrame& frame, const network::AuthenticatedPeer&) {
          if (auto chat = VEProtocol::parseChat(frame, kLocalID)) received.push_back(*chat);
        }));
    return session;
  }
  // Lets the streams run until nothing more happens. On the queue.
  void settle() { network::testing::pump(*ourEnd_, theirEnd_.get()); }
  // On the queue: sends its acknowledgement of the text.
  void acknowledge(const VEChatContent& chat) {
    ASSERT_TRUE(remote_->send(*VEProtocol::ackWithSender(kPeerID, chat.message_id, chat.frame_id)));
    settle();
  }
  std::span<const uint8_t> publicKey() const { return identity_->publicKey(); }

  std::vector<VEChatContent> received;

 private:
  // A session's handlers that take the device `other` of key `key` as who it says it is.
  static network::SecurePeerSession::Handlers handlers(
      const std::string& other, const std::shared_ptr<VEIdentity>& key,
      std::function<void(VEFrame&, const network::AuthenticatedPeer&)> onFrame) {
    network::SecurePeerSession::Handlers made;
    made.lookup = [other, key](const network::HelloClaim&) -> std::optional<VEAnnouncement> {
      return network::testing::announcementOf(other, key->fingerprint(),
                                              std::string(64, other == kLocalID ? 'a' : 'b'));
    };
    made.authenticate = [](const DeviceID& id, std::span<const uint8_t>) {
      return DeviceContact::ownOf(id);
    };
    made.onReady = [](const network::AuthenticatedPeer&) {};
    made.onFrame = std::move(onFrame);
    made.onFailure = [](std::exception_ptr) {};
    made.onReminderAvailability = [](const network::AuthenticatedPeer&,
                                     std::optional<network::ReminderGrant>) {};
    return made;
  }

  platform::SerialQueue& queue_;
  std::shared_ptr<VEIdentity> identity_ = *VEIdentity::generate();
  std::shared_ptr<network::testing::FakeStreamState> ourEnd_ =
      std::make_shared<network::testing::FakeStreamState>();
  std::shared_ptr<network::testing::FakeStreamState> theirEnd_ =
      std::make_shared<network::testing::FakeStreamState>();
  std::shared_ptr<network::SecurePeerSession> remote_;
};

// A chat part over a history part of its own and the sessions and trust it asks about; the
// acknowledgements it sends are kept here, and the dials it asks for.
class ChatPart : public ::testing::Test, public testing::HistoryPart {
 protected:
  ChatPart() {
    TrustDesk::Delegate trusting;
    trusting.wallClock = [] { return std::chrono::system_clock::time_point{}; };
    trusting.computerName = [] { return std::optional<std::string>("Desk"); };
    trusting.addressedPeers = [this]() -> const std::set<std::string>& { return addressed; };
    // What the user addressed is all the history holds here.
    trusting.historyPeers = [this]() -> const std::set<std::string>& { return addressed; };
    trusting.sentBy = [](const std::string&) { return store::ConversationHistory::SentByPeer{}; };
    trusting.inSession = [](const DeviceID&) { return false; };
    trust.emplace(queue, store, std::move(trusting));

    PeerSessions::Delegate dialling;
    dialling.identity = [] { return nullptr; };
    dialling.mayDial = [this](const DeviceID& peer) {
      dialsAsked.push_back(peer.text());
      return false;
    };
    dialling.dialFailed = [](const DeviceID&) {};
    dialling.diagnose = [this](const std::string& code) { said.push_back(code); };
    sessions.emplace(queue, clock, directory, keys, std::move(dialling));

    ChatExchange::Delegate delegate;
    delegate.localID = [] { return std::optional<std::string>(kLocalID); };
    delegate.reportBug = [](std::string_view) { ADD_FAILURE() << "a bug was reported"; };
    delegate.trustDesk = [this]() -> const TrustDesk* { return trustOpen ? &*trust : nullptr; };
    delegate.addressed = [](const DeviceContact& contact) { return std::optional(contact); };
    delegate.isBlocked = [this](const network::DeviceContact&) { return blocked; };
    delegate.heldByKeyChange = [this](const network::DeviceContact& contact) {
      return keys.holdsBack(contact);
    };
    delegate.networking = [this] { return networking; };
    delegate.heardLately = [](const DeviceID&) { return true; };
    delegate.later = [this](std::function<void()> work) { queue.async(std::move(work)); };
    delegate.diagnose = [this](const std::string& code) { said.push_back(code); };
    delegate.sparedStrangers = [] { return std::set<std::string>(); };
    delegate.strangerForgotten = [](const std::string&) {};
    chat.emplace(
        queue, clock, [] { return std::chrono::system_clock::time_point{}; }, kSmallBound,
        [this](const ChatExchange::Session&, const VEFrame& frame) {
          acknowledgements.push_back(frame);
          return true;
        },
        nullptr, *snapshots, *sessions, *history, reminderSchedule, std::move(delegate));
  }
  ~ChatPart() override {
    queue.sync([&] {
      chat.reset();
      sessions.reset();
      trust.reset();
    });
  }

  // The device sends a text on a session of its own; true when it was acknowledged and the
  // session stays.
  bool receives(const std::string& messageID, const std::string& text = kText) {
    const auto session = testing::idleSession(identity, queue, false);
    const size_t before = acknowledgements.size();
    onQueue([&] {
      chat->receiveFrame(
          *VEProtocol::chatWithSender(kPeerID, messageID, core::Uuid::random().to_string(), text),
          peer, session);
    });
    return acknowledgements.size() == before + 1 && !session->closed();
  }
  // Makes the device the user's contact: its key pinned, and a text sent to it.
  void makeContact() {
    addressed.insert(kPeerID);
    queue.sync([&] { trust->admit(DeviceID(kPeerID), testing::peerKey()); });
  }
  std::vector<store::ConversationOutboxEntry> outbox() {
    store::ConversationOutboxQuery query;
    query.kind = "message";
    return file->pendingOutboxEntries(query);
  }

  std::shared_ptr<store::LocalStore> store =
      std::make_shared<store::LocalStore>(data.path() / "store");
  std::shared_ptr<VEIdentity> identity = *VEIdentity::generate();
  network::AuthenticatedPeer peer{DeviceContact::ownOf(DeviceID(kPeerID)), "nonce",
                                  testing::peerKey(), "code"};
  network::PeerDirectory directory{[](const std::string&) { return network::PeerStanding{}; }};
  ReminderSchedule reminderSchedule;
  std::optional<TrustDesk> trust;
  KeyDecisions keys{
      {.isContact = [](const DeviceContact&) { return false; },
       .trustedBefore = [](const DeviceID&, const std::vector<uint8_t>&) { return false; }}};
  std::optional<PeerSessions> sessions;
  std::optional<ChatExchange> chat;
  std::set<std::string> addressed;
  bool trustOpen = true, blocked = false, networking = true;
  std::vector<VEFrame> acknowledgements;
  std::vector<std::string> dialsAsked;
};

// A text kept is acknowledged; sent again under its identifier, it is acknowledged again and
// kept once.
TEST_F(ChatPart, ATextReceivedIsKeptOnceAndAcknowledgedEachTime) {
  const std::string id = testing::newID();
  ASSERT_TRUE(receives(id, "hello"));
  ASSERT_TRUE(receives(id, "hello"));
  // Live in one snapshot only: taken once, it is forgotten.
  std::set<std::string> live;
  std::set<std::string> takenAgain;
  onQueue([&] {
    live = chat->takeLiveIncoming();
    takenAgain = chat->takeLiveIncoming();
  });
  EXPECT_EQ(live, std::set<std::string>{id});
  EXPECT_TRUE(takenAgain.empty());
  EXPECT_EQ(file->kept(kPeerID).records, 1);
  ASSERT_EQ(acknowledgements.size(), 2u);
  EXPECT_EQ(VEProtocol::parseAck(acknowledgements[0], kLocalID)->message_id, id);
}

// What one device may make the history keep: the user's contact has no bound; a stranger's text
// beyond it is refused unacknowledged and its session closed, the refusal said once however
// often it comes back, while a text already kept is acknowledged again.
struct Keeping {
  const char* name;
  bool usersContact;
  size_t kept;  // of seven texts
};

void PrintTo(const Keeping& row, std::ostream* out) { *out << row.name; }

class StrangerBound : public ChatPart, public ::testing::WithParamInterface<Keeping> {};

TEST_P(StrangerBound, RefusesWhatIsBeyondItOnce) {
  if (GetParam().usersContact) makeContact();
  std::vector<std::string> ids;
  size_t kept = 0;
  for (int n = 0; n < 7; ++n) {
    ids.push_back(testing::newID());
    kept += receives(ids.back());
  }
  EXPECT_EQ(kept, GetParam().kept);
  size_t live = 0;
  onQueue([&] { live = chat->takeLiveIncoming().size(); });
  EXPECT_EQ(live, GetParam().kept);
  EXPECT_TRUE(receives(ids[0])) << "a text already kept was refused";
  StrangerRefusals refusals;
  onQueue([&] { refusals = chat->strangerRefusals(); });
  const bool bounded = GetParam().kept < 7;
  EXPECT_EQ(refusals.refuses(kPeerID), bounded);
  EXPECT_EQ(saidTimes("chat.strangerKeepFull"), bounded ? 1u : 0u);
  bool offerRoom = false;
  onQueue([&] { offerRoom = chat->hasRoomForOffer(kPeerID); });
  EXPECT_EQ(offerRoom, !bounded);
  EXPECT_EQ(saidTimes("chat.strangerKeepFull"), bounded ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, StrangerBound,
                         ::testing::Values(Keeping{"stranger", false, 5},
                                           Keeping{"usersContact", true, 7}),
                         [](const auto& test) { return std::string(test.param.name); });

// A text the user writes to a device without a session: refused with its reason, or queued and
// the device dialled.
struct Writing {
  const char* name;
  std::string text = "hello";
  bool trustOpen = true;
  bool networking = true;
  bool blocked = false;
  bool keyConflict = false;
  bool keyPinned = false;
  std::optional<SendRejection> rejection;
};

void PrintTo(const Writing& row, std::ostream* out) { *out << row.name; }

class TextWritten : public ChatPart, public ::testing::WithParamInterface<Writing> {};

TEST_P(TextWritten, IsRefusedForItsReasonOrQueuedAndItsDeviceDialled) {
  const auto& row = GetParam();
  trustOpen = row.trustOpen;
  networking = row.networking;
  blocked = row.blocked;
  if (row.keyPinned) makeContact();
  std::optional<SendRejection> rejection;
  onQueue([&] {
    if (row.keyConflict)
      keys.recordConflict(DeviceID(kPeerID), std::vector<uint8_t>(32, 9), "", {});
    rejection = chat->send(DeviceContact::ownOf(DeviceID(kPeerID)), row.text);
  });
  EXPECT_EQ(rejection, row.rejection);
  // Queued for the device's key only once that key is known.
  EXPECT_EQ(outbox().size(), !row.rejection && row.keyPinned ? 1u : 0u);
  EXPECT_EQ(file->kept(kPeerID).records, row.rejection ? 0 : 1);
  EXPECT_EQ(dialsAsked,
            row.rejection ? std::vector<std::string>{} : std::vector<std::string>{kPeerID});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextWritten,
    ::testing::Values(
        Writing{.name = "queuedForTheKeyPinned", .keyPinned = true, .rejection = std::nullopt},
        Writing{.name = "keptUntilTheKeyIsKnown", .rejection = std::nullopt},
        Writing{.name = "storeClosed", .trustOpen = false, .rejection = SendRejection::unavailable},
        Writing{.name = "empty", .text = "", .rejection = SendRejection::invalidText},
        Writing{.name = "tooLong",
                .text = std::string(protocol::kMaxChatTextBytes + 1, 'x'),
                .rejection = SendRejection::tooLarge},
        Writing{.name = "networkingOff", .networking = false, .rejection = SendRejection::offline},
        Writing{.name = "blocked", .blocked = true, .rejection = SendRejection::blocked},
        Writing{.name = "keyInConflict", .keyConflict = true, .rejection = SendRejection::blocked}),
    [](const auto& test) { return std::string(test.param.name); });

// A text written to a device online goes to its session at once, waits there for its
// acknowledgement, and is delivered once the device acknowledges it; an acknowledgement on a
// session that proved another device than the one it names settles nothing and ends that
// session.
class HandedOver : public ChatPart, public ::testing::WithParamInterface<bool> {};

TEST_P(HandedOver, ATextWaitsForItsDevicesAcknowledgement) {
  const bool fromAnother = GetParam();
  FarDevice device(queue);
  std::shared_ptr<network::SecurePeerSession> session;
  queue.sync([&] {
    trust->admit(DeviceID(kPeerID), device.publicKey());
    chat->networkStarted(kLocalID);
    session = device.dial(identity, [&](VEFrame& frame, const network::AuthenticatedPeer& from) {
      auto claimed = from;
      if (fromAnother) claimed.contact = DeviceContact::ownOf(DeviceID(testing::newID()));
      chat->receiveFrame(frame, claimed, session);
    });
    device.settle();
  });
  ASSERT_TRUE(session->peer()) << "the handshake never completed";
  queue.sync([&] {
    sessions->add(session->connection()->id(), session, true);
    ASSERT_TRUE(sessions->makeControlSession(network::DeviceContact::ownOf(DeviceID(kPeerID)),
                                             session->connection()->id(), kLocalID));
    ASSERT_EQ(chat->send(DeviceContact::ownOf(DeviceID(kPeerID)), "hello"), std::nullopt);
    device.settle();
  });
  queue.run_ready();
  ASSERT_EQ(device.received.size(), 1u);
  EXPECT_EQ(device.received[0].text, "hello");
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].state, store::ConversationOutboxState::sending);

  queue.sync([&] { device.acknowledge(device.received[0]); });
  queue.run_ready();
  EXPECT_EQ(outbox().empty(), !fromAnother);
  EXPECT_EQ(session->closed(), fromAnother);
  EXPECT_TRUE(dialsAsked.empty());
}

INSTANTIATE_TEST_SUITE_P(Acknowledgements, HandedOver, ::testing::Values(false, true),
                         [](const auto& test) {
                           return std::string(test.param ? "fromAnotherDevice" : "fromItsDevice");
                         });

}  // namespace
}  // namespace velmorine::runtime
