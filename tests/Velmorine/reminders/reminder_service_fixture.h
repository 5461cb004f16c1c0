/*
 * Supplies the shared setup and call helpers for the reminder client tests. `makeClient` points a
 * client at the scripted server's "/base" URL, trusts the test CA through a PEM file, and stores
 * state through a `SwitchableStorage` that shares one `Switches` block with the fixture. The
 * client reads time from the shared atomic `clock`. Each call helper wraps the client's callback
 * API in a promise, waits a bounded time and reduces the answer to a word from `outcome`, so tests
 * compare plain strings. `stored` and `storedBytes` read the keychain folder directly, apart from
 * the client.
 */
#pragma once

// What the tests of the reminder client against a real HTTPS server share: a scripted server on
// loopback with a certificate authority made for the test, a keychain in a temporary folder
// whose saves can be made to fail, a wall clock the test sets, and waiting for an answer.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/reminders/reminder_failure.h"
#include "Velmorine/reminders/reminder_keychain.h"
#include "Velmorine/reminders/reminder_service_client.h"
#include "Velmorine/reminders/reminder_state.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::reminders::testing {

using velmorine::testing::RecordedRequest;
using velmorine::testing::ScriptedHttpsServer;
using velmorine::testing::ScriptedReply;

// Bounds every wait for an answer, only so that a broken test fails instead of hanging.
inline constexpr auto kPatience = std::chrono::seconds(60);

// Starting value of `clock`; tests move time by storing a new value into `clock`.
inline constexpr double kNow = 1.7e9;
inline constexpr const char* kDeviceID = "5a0f8a44-7c1e-4a55-9f7d-2b1c0e9d8a31";
inline const std::string kOwner(43, 'o');
inline const std::vector<uint8_t> kIdentityKey(32, 0x11);
inline const std::vector<uint8_t> kToken = {0x01, 0x0a, 0xff};

// The number fills the last twelve digits, zero-padded: 7 gives
// "00000000-0000-4000-8000-000000000007", so distinct small numbers give distinct routes.
inline std::string routeNumber(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
// "b" plus the number, padded with '_' to 43 characters: 12 gives "b12" followed by 40
// underscores.
inline std::string bearerNumber(int n) {
  std::string bearer = "b" + std::to_string(n);
  bearer.resize(43, '_');
  return bearer;
}
// By default the grant expires 86400 seconds (one day) after kNow.
inline ReminderGrant grantNumber(int n, double expires = kNow + 86400) {
  return ReminderGrant{routeNumber(n), bearerNumber(n), expires};
}
// The key is 32 copies of `keyByte`, or of `n` when `keyByte` is 0. So `peerNumber(3)` and
// `peerNumber(3, 9)` share a wire ID and contact but differ in key.
inline network::AuthenticatedPeer peerNumber(int n, uint8_t keyByte = 0) {
  return network::AuthenticatedPeer{
      network::DeviceContact(network::DeviceID("wire-" + std::to_string(n)),
                             "contact-" + std::to_string(n)),
      "nonce", std::vector<uint8_t>(32, keyByte ? keyByte : n), "code"};
}

// Serializes the grant with the same field names the client is expected to read, and `expires` as
// a JSON number.
inline std::string grantJson(const ReminderGrant& grant) {
  return nlohmann::json{
      {"route", grant.route}, {"bearer", grant.bearer}, {"expires", grant.expires}}
      .dump();
}
inline std::string registrationJson(const std::string& id = kDeviceID,
                                    const std::string& owner = kOwner) {
  return nlohmann::json{{"id", id}, {"owner", owner}}.dump();
}

// What an answer was, in a word: "ok", "rejected(<status>)", a ReminderFailure case name,
// "http" for a transport failure, "json" for a malformed answer, "other".
inline std::string outcome(const std::exception_ptr& error) {
  // A null pointer means the call succeeded. A rejection keeps its status, so a 403 reads
  // "rejected(403)"; other ReminderFailure cases use their case name.
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const ReminderFailure& failure) {
    if (failure.failure() == ReminderFailure::Case::rejected) {
      return "rejected(" + std::to_string(failure.status()) + ")";
    }
    return std::string(caseName(failure.failure()));
  } catch (const platform::HttpError&) {
    return "http";
  } catch (const nlohmann::json::exception&) {
    return "json";
  } catch (...) {
    return "other";
  }
}

// The keychain item in a temporary folder, whose loads and saves the test can make fail.
class SwitchableStorage final : public ReminderStorage {
 public:
  // The fixture and every storage the fixture makes share one block through a shared_ptr. Its
  // flags are atomics, so they can be read and set without a lock.
  struct Switches {
    std::atomic<bool> failLoads = false;
    std::atomic<bool> failSaves = false;
    std::atomic<bool> bugInSaves = false;  // a save throws what no storage should: a bug
    std::atomic<bool> failSetAside = false;
    // Counts only saves that reached the keychain; a failing or throwing save does not count.
    std::atomic<int> saves = 0;
    std::promise<void> released;  // kept when the first client lets go of its storage
    std::atomic<bool> releasedOnce = false;
  };

  SwitchableStorage(ReminderKeychain keychain, std::shared_ptr<Switches> switches)
      : keychain_(std::move(keychain)), switches_(std::move(switches)) {}
  // The exchange lets only the first destroyed storage keep the promise; a second `set_value`
  // would throw `std::future_error`.
  ~SwitchableStorage() override {
    if (!switches_->releasedOnce.exchange(true)) switches_->released.set_value();
  }

  std::optional<std::vector<uint8_t>> load() override {
    if (switches_->failLoads) throw ReminderFailure::storage();
    return keychain_.load();
  }
  // `failSaves` is checked before `bugInSaves`, so with both set the save throws the storage
  // failure.
  void save(std::span<const uint8_t> bytes) override {
    if (switches_->failSaves) throw ReminderFailure::storage();
    if (switches_->bugInSaves) throw std::logic_error("save");
    keychain_.save(bytes);
    ++switches_->saves;
  }
  void setAside(std::span<const uint8_t> bytes) override {
    if (switches_->failSetAside) throw ReminderFailure::storage();
    keychain_.setAside(bytes);
  }

 private:
  ReminderKeychain keychain_;
  std::shared_ptr<Switches> switches_;
};

class ReminderServiceTest : public ::testing::Test {
 protected:
  // `caFile` is already initialized when the body runs, because members are built before the
  // constructor body.
  ReminderServiceTest() { authority.writePem(caFile); }

  // Each call makes a new keychain over the same folder and service, so the client's storage and
  // the fixture's readers see the same item.
  ReminderKeychain keychain() const {
    return ReminderKeychain(platform::Keychain(folder / "keychain"),
                            "org.example.test.notifications", std::nullopt);
  }
  platform::HttpSessionOptions sessionOptions() const {
    platform::HttpSessionOptions options;
    options.certificateAuthorities = caFile;
    return options;
  }
  std::string baseURL() const { return server.url("/base"); }
  // An explicitly empty `base` gives the client no URL at all. Otherwise the given or default URL
  // is parsed. The clock lambda copies the shared_ptr, so the clock lives as long as the client
  // keeps the lambda.
  std::unique_ptr<ReminderServiceClient> makeClient(std::optional<std::string> base = {}) {
    const auto url = ReminderServiceURL::parse(base.value_or(baseURL()));
    return std::make_unique<ReminderServiceClient>(
        base && base->empty() ? std::nullopt : url,
        std::make_unique<SwitchableStorage>(keychain(), switches), sessionOptions(),
        [clock = clock] { return clock->load(); });
  }

  // The stored state, read from the keychain as another process would.
  std::optional<ReminderState> stored() const {
    auto bytes = keychain().load();
    if (!bytes) return std::nullopt;
    return decodeReminderState(*bytes);
  }
  void store(const ReminderState& state) const { keychain().save(encodeReminderState(state)); }
  // Reads a raw account without ReminderKeychain's decoding. Any status other than success,
  // including a missing item, gives nullopt.
  std::optional<std::vector<uint8_t>> storedBytes(const char* account) const {
    const auto result = platform::Keychain(folder / "keychain")
                            .load({"org.example.test.notifications", account, std::nullopt});
    if (result.status != platform::KeychainStatus::success) return std::nullopt;
    return std::vector<uint8_t>(result.data.bytes().begin(), result.data.bytes().end());
  }

  void scriptRegistration(const std::string& id = kDeviceID, const std::string& owner = kOwner) {
    server.script("POST", "/base/v1/devices", ScriptedReply(200, registrationJson(id, owner)));
  }
  // The requests the server saw, from the `first`, as "METHOD target".
  std::vector<std::string> calls(size_t first = 0) const {
    std::vector<std::string> lines;
    const auto requests = server.requests();
    for (size_t i = first; i < requests.size(); ++i) {
      lines.push_back(requests[i].method + " " + requests[i].target);
    }
    return lines;
  }
  std::string devicePath(const std::string& id = kDeviceID) const {
    return "/base/v1/devices/" + id;
  }
  std::string grantPath(int n, const std::string& id = kDeviceID) const {
    return devicePath(id) + "/grants/" + routeNumber(n);
  }

  // Waiting for answers.
  template <typename Call>
  std::string done(Call call) {
    // The promise is shared with the callback, so a late answer after a timeout still has a live
    // promise to set.
    auto answer = std::make_shared<std::promise<std::exception_ptr>>();
    auto future = answer->get_future();
    call([answer](std::exception_ptr error) { answer->set_value(error); });
    // On timeout the test sees "no answer" instead of hanging.
    if (future.wait_for(kPatience) != std::future_status::ready) return "no answer";
    return outcome(future.get());
  }
  template <typename T, typename Call>
  std::pair<T, std::string> answered(Call call) {
    auto answer = std::make_shared<std::promise<std::pair<T, std::exception_ptr>>>();
    auto future = answer->get_future();
    call([answer](T value, std::exception_ptr error) { answer->set_value({value, error}); });
    // On timeout the value half is a default-constructed T, such as nullopt or false.
    if (future.wait_for(kPatience) != std::future_status::ready) return {T{}, "no answer"};
    auto [value, error] = future.get();
    return {value, outcome(error)};
  }

  std::string registerDevice(ReminderServiceClient& client, std::vector<uint8_t> token = kToken) {
    return done([&](auto callback) { client.registerDevice(token, "en", callback); });
  }
  std::string unregisterDevice(ReminderServiceClient& client) {
    return done([&](auto callback) { client.unregisterDevice(callback); });
  }
  std::string configure(ReminderServiceClient& client, std::vector<uint8_t> key = kIdentityKey) {
    return done([&](auto callback) { client.configure(key, callback); });
  }
  std::pair<std::optional<ReminderGrant>, std::string> issue(ReminderServiceClient& client,
                                                             network::AuthenticatedPeer peer) {
    return answered<std::optional<ReminderGrant>>(
        [&](auto callback) { client.issueGrant(peer, callback); });
  }
  std::pair<bool, std::string> accept(ReminderServiceClient& client,
                                      std::optional<ReminderGrant> grant,
                                      network::AuthenticatedPeer peer) {
    return answered<bool>([&](auto callback) { client.acceptGrant(grant, peer, callback); });
  }
  std::pair<std::optional<ReminderGrant>, std::string> received(ReminderServiceClient& client,
                                                                const std::string& peerID,
                                                                std::vector<uint8_t> key) {
    return answered<std::optional<ReminderGrant>>(
        [&](auto callback) { client.receivedGrant(peerID, key, callback); });
  }
  std::string revoke(ReminderServiceClient& client, const std::string& contact) {
    return done([&](auto callback) { client.revokeGrants(contact, callback); });
  }
  std::pair<std::optional<std::string>, std::string> contactFor(ReminderServiceClient& client,
                                                                const std::string& route) {
    return answered<std::optional<std::string>>(
        [&](auto callback) { client.contactForRoute(route, callback); });
  }

  // A client registered as kDeviceID, configured with kIdentityKey.
  std::unique_ptr<ReminderServiceClient> registeredClient() {
    scriptRegistration();
    auto client = makeClient();
    EXPECT_EQ(configure(*client), "ok");
    EXPECT_EQ(registerDevice(*client), "ok");
    return client;
  }

  // Members are built in declaration order. `folder` must exist before `caFile` names a path in
  // it, and `authority` must exist before `server` is issued a certificate for 127.0.0.1.
  velmorine::testing::TemporaryFolder folder;
  std::filesystem::path caFile = folder / "ca.pem";
  velmorine::testing::TestCertificateAuthority authority;
  ScriptedHttpsServer server{authority.issue({"127.0.0.1"})};
  // Shared with each client's clock lambda; storing into it moves the time every client reads.
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(kNow);
  std::shared_ptr<SwitchableStorage::Switches> switches =
      std::make_shared<SwitchableStorage::Switches>();
};

}  // namespace velmorine::reminders::testing
