#pragma once

// Studio (a runtime of its own) met A and went away; a stranger dialled A under Studio's
// identifier with a key of its own, and A's user kept that key as a separate device. What
// follows (the stranger or Studio back, texts and files to either) is each test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime::testing {

class StrangerKeptApart : protected StudioMet {
 protected:
  // Studio meets A and leaves; the stranger claims it and is kept apart. `from` places the
  // stranger: by default on Studio's address.
  void keepTheStrangerApart(ScriptedPeer::Options from = {}) {
    meetStudio();
    if (::testing::Test::HasFatalFailure()) return;
    stranger = std::make_unique<ScriptedPeer>(world, a, from, studioID);
    EXPECT_FALSE(stranger->connect());
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, studioID);
      return row && row->keyChanged;
    }));
    a->resolveChangedKey(DeviceID(studioID), a.shownKey(studioID), true);
    separate = *VEProtocol::separateContactWithClaimedID(studioID, stranger->publicKey());
    ASSERT_TRUE(
        a.waitOnQueue([&] { return !inside(a).keyDecisions.hasConflict(DeviceID(studioID)); }));
  }

  // Studio runs again on its trusted key, and both hear each other.
  void studioRunsAgain() {
    studio = std::make_unique<TestRuntime>(world, RuntimeOptions().withKeychain(studioKeys));
    ASSERT_TRUE(studio->startNetworking());
    ASSERT_TRUE(introduce(world, *studio, a));
  }

  network::DeviceContact studiosContact() const {
    return network::DeviceContact::ownOf(DeviceID(studioID));
  }
  network::DeviceContact strangersContact() const {
    return network::DeviceContact(DeviceID(studioID), separate);
  }

  // The session A holds for the contact, if it proves `key`.
  std::optional<core::Uuid> sessionOf(const network::DeviceContact& contact,
                                      const std::vector<uint8_t>& key) {
    return a.onQueue([&]() -> std::optional<core::Uuid> {
      const auto& table = inside(a).sessionTable;
      const auto id = table.activeID(contact);
      const auto session = id ? table.find(*id) : nullptr;
      if (!session || session->closed() || !session->peer() || session->peer()->publicKey != key)
        return std::nullopt;
      return id;
    });
  }
  bool bothInSession() {
    return sessionOf(studiosContact(), studioKey) &&
           sessionOf(strangersContact(), stranger->publicKey()) && !stranger->closed();
  }

  std::string separate;
  std::unique_ptr<ScriptedPeer> stranger;
  std::unique_ptr<TestRuntime> studio;
};

}  // namespace velmorine::runtime::testing
