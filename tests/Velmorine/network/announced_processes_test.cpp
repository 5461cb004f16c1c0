/*
 * Exercises AnnouncedProcesses, which records announcements through heard() by device, address and
 * time. find() then gives the announcement a HELLO claims, matched by device, process nonce and
 * key, and optionally by host. The tests check that a flood of made-up announcements cannot forge
 * or push out the one a HELLO needs. They also check that addresses per device, devices and
 * waiting HELLOs are bounded, with the least recently heard pushed out first. An announcement ten
 * seconds old is no longer found, and prune() drops stale entries and devices the predicate
 * rejects. A HELLO can instead wait() for its announcement, read it with awaited() and free its
 * place with settle().
 */
#include "Velmorine/network/announced_processes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "native/protocol/uuid.h"

namespace velmorine::network {
namespace {

const std::string kDevice = "00000000-0000-4000-8000-000000000001";
const std::string kOther = "00000000-0000-4000-8000-000000000002";
const std::string kKey(64, 'f');
const std::string kForgedKey(64, 'e');

// Left-pads the decimal n with zeros to 64 characters, the length of kKey, so each n gives a
// distinct nonce; nonce(7) is 63 zeros then 7.
std::string nonce(int n) {
  std::string text = std::to_string(n);
  return std::string(64 - text.size(), '0') + text;
}

// Only device, nonce, key and display name vary between records; the tests identify a found
// announcement by its display name.
VEAnnouncement announcement(const std::string& device, const std::string& processNonce,
                            const std::string& key = kKey, const std::string& name = "Peer") {
  protocol::DiscoveryAnnouncement record;
  record.wire_major = 2;
  record.device_id = *core::Uuid::parse(device);
  record.display_name_utf8 = name;
  record.tcp_port = 40000;
  record.secure_channel = "velsecure-v1";
  record.public_key_fingerprint = key;
  record.process_nonce = processNonce;
  record.sequence = 1;
  return VEAnnouncement(record);
}

TEST(AnnouncedProcesses, AHelloFindsTheProcessItClaimsWhateverWasHeardSince) {
  AnnouncedProcesses processes;
  // The genuine announcement, named Genuine, is heard first, at 100.0, from 10.0.0.2.
  processes.heard(announcement(kDevice, nonce(1), kKey, "Genuine"), "10.0.0.2", true, 100.0);
  // One address making up a process a datagram, the device's key copied or its own.
  for (int n = 2; n < 200; ++n) {
    processes.heard(announcement(kDevice, nonce(n), n % 2 ? kKey : kForgedKey), "10.0.0.9", true,
                    100.0 + n / 100.0);
  }
  struct Case {
    const char* label;
    std::string device, nonce, key;
    std::optional<std::string> host;
    double now;
    std::optional<std::string> found;  // the name of the announcement found
  };
  const std::vector<Case> cases = {
      {"the genuine process, from any address", kDevice, nonce(1), kKey, std::nullopt, 105.0,
       "Genuine"},
      {"the genuine process, from its own address", kDevice, nonce(1), kKey, "10.0.0.2", 105.0,
       "Genuine"},
      {"not from another address", kDevice, nonce(1), kKey, "10.0.0.9", 105.0, std::nullopt},
      {"not under another key", kDevice, nonce(1), kForgedKey, std::nullopt, 105.0, std::nullopt},
      {"not of another device", kOther, nonce(1), kKey, std::nullopt, 105.0, std::nullopt},
      {"the flooding address keeps only its latest", kDevice, nonce(197), kKey, std::nullopt, 105.0,
       std::nullopt},
      {"which is found", kDevice, nonce(199), kKey, std::nullopt, 105.0, "Peer"},
      {"not once ten seconds old", kDevice, nonce(1), kKey, std::nullopt, 110.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = processes.find(c.device, c.nonce, c.key, c.host, c.now);
    // Comparing display names as optionals lets one assertion cover both the found and the
    // not-found cases.
    EXPECT_EQ(found ? std::optional(found->displayName()) : std::nullopt, c.found) << c.label;
  }
}

TEST(AnnouncedProcesses, ANewAddressPushesOutTheOneHeardLeastRecently) {
  AnnouncedProcesses processes;
  const size_t addresses = AnnouncedProcesses::kAddressesPerDevice;
  for (size_t n = 0; n < addresses; ++n) {
    processes.heard(announcement(kDevice, nonce(static_cast<int>(n))),
                    "10.0.0." + std::to_string(n + 2), true, 100.0 + static_cast<double>(n));
  }
  // The first address is heard again: the second is now the least recent.
  processes.heard(announcement(kDevice, nonce(0)), "10.0.0.2", true, 110.0);
  processes.heard(announcement(kDevice, nonce(99)), "10.0.0.99", true, 111.0);
  EXPECT_TRUE(processes.find(kDevice, nonce(0), kKey, std::nullopt, 111.0));
  EXPECT_FALSE(processes.find(kDevice, nonce(1), kKey, std::nullopt, 111.0));
  EXPECT_TRUE(processes.find(kDevice, nonce(99), kKey, std::nullopt, 111.0));
}

// Copies under keys made up, from twenty other addresses, heard after the device's announcement
// of the key it is trusted with: that one stays to check the device's HELLO against, until it
// goes stale or its address announces anew; one under another key does not.
TEST(AnnouncedProcesses, AHearingOfTheTrustedKeyGivesWayOnlyToAnother) {
  struct Case {
    const char* label;
    bool vouched;
    double now;
    bool found;
  };
  // vouched is the last argument of heard() for the genuine announcement. Only a vouched
  // announcement survives the twenty forged copies, and even it is not found at 110.0, ten seconds
  // after it was heard.
  const std::vector<Case> cases = {
      {"the trusted key", true, 101.0, true},
      {"the trusted key, stale", true, 110.0, false},
      {"a key trusted nowhere", false, 101.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AnnouncedProcesses processes;
    processes.heard(announcement(kDevice, nonce(1)), "10.0.0.2", true, 100.0, c.vouched);
    for (int n = 0; n < 20; ++n) {
      processes.heard(announcement(kDevice, nonce(100 + n), kForgedKey),
                      "10.0.1." + std::to_string(n), true, 100.0 + n / 100.0);
    }
    EXPECT_EQ(processes.find(kDevice, nonce(1), kKey, "10.0.0.2", c.now).has_value(), c.found);
  }
  // What its address announces next, under whatever key, takes its place there.
  AnnouncedProcesses processes;
  processes.heard(announcement(kDevice, nonce(1)), "10.0.0.2", true, 100.0, true);
  // The same address announces later under a forged key, and this replaces the vouched entry
  // despite the vouching.
  processes.heard(announcement(kDevice, nonce(2), kForgedKey), "10.0.0.2", true, 103.0);
  EXPECT_TRUE(processes.find(kDevice, nonce(2), kForgedKey, std::nullopt, 103.0));
  EXPECT_FALSE(processes.find(kDevice, nonce(1), kKey, std::nullopt, 103.0));
}

// Identifiers made up faster than pruning runs: the devices kept stay bounded, and the ones
// heard lately stay.
TEST(AnnouncedProcesses, ANewDevicePastTheBoundPushesOutTheOneHeardLeastRecently) {
  AnnouncedProcesses processes;
  // Puts n, zero-padded, into the last twelve digits of a fixed UUID, so id(n) is a distinct
  // parseable identifier for each n.
  const auto id = [](size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
    return std::string(text);
  };
  // Fills the directory to exactly kMaximumDevices, all at 100.0. Refreshing id(0) at 101.0 then
  // leaves id(1) as the least recent.
  for (size_t n = 0; n < AnnouncedProcesses::kMaximumDevices; ++n) {
    processes.heard(announcement(id(n), nonce(1)), "10.0.0.2", true, 100.0);
  }
  processes.heard(announcement(id(0), nonce(1)), "10.0.0.2", true, 101.0);  // heard again
  // A new device past the bound pushes out id(1), so the count stays at kMaximumDevices.
  processes.heard(announcement(id(99999), nonce(1)), "10.0.0.3", true, 101.0);
  EXPECT_EQ(processes.devices(), AnnouncedProcesses::kMaximumDevices);
  EXPECT_TRUE(processes.find(id(0), nonce(1), kKey, std::nullopt, 101.0));
  EXPECT_FALSE(processes.find(id(1), nonce(1), kKey, std::nullopt, 101.0));
  EXPECT_TRUE(processes.find(id(99999), nonce(1), kKey, std::nullopt, 101.0));
  // Pruning keeps the order true.
  processes.prune(101.0, [&](const std::string& device) { return device != id(2); });
  // The prune dropped id(2), which left one free place. id(100000) takes that place, and
  // id(100001) then pushes out id(3), the least recent left, while id(4) stays.
  processes.heard(announcement(id(100000), nonce(1)), "10.0.0.3", true, 102.0);
  processes.heard(announcement(id(100001), nonce(1)), "10.0.0.3", true, 102.0);
  EXPECT_EQ(processes.devices(), AnnouncedProcesses::kMaximumDevices);
  EXPECT_FALSE(processes.find(id(3), nonce(1), kKey, std::nullopt, 102.0));
  EXPECT_TRUE(processes.find(id(4), nonce(1), kKey, std::nullopt, 102.0));
}

TEST(AnnouncedProcesses, PruningDropsWhatWentStaleAndDevicesNoLongerKept) {
  AnnouncedProcesses processes;
  processes.heard(announcement(kDevice, nonce(1)), "10.0.0.2", true, 100.0);
  processes.heard(announcement(kOther, nonce(2)), "10.0.0.3", true, 100.0);
  processes.heard(announcement(kOther, nonce(3)), "10.0.0.4", true, 105.0);
  // At 111.0 both announcements from 100.0 are stale, and only kOther passes the predicate. One
  // device remains, holding its announcement from 105.0.
  processes.prune(111.0, [](const std::string& device) { return device == kOther; });
  EXPECT_EQ(processes.devices(), 1u);
  processes.prune(112.0, [](const std::string&) { return true; });
  EXPECT_EQ(processes.devices(), 1u);
  EXPECT_TRUE(processes.find(kOther, nonce(3), kKey, std::nullopt, 112.0));
  // At 115.0 the announcement from 105.0 is ten seconds old and goes, emptying the directory
  // although the predicate keeps every device.
  processes.prune(115.0, [](const std::string&) { return true; });
  EXPECT_EQ(processes.devices(), 0u);
}

// A HELLO waiting for its announcement gets the next one of the process and key it claims,
// however many announcements of other processes or keys under its device come in meanwhile,
// also of a device the directory keeps no place for; until its session settles it.
TEST(AnnouncedProcesses, AWaitingHelloKeepsTheNextAnnouncementOfWhatItClaims) {
  AnnouncedProcesses processes;
  const core::Uuid session = core::Uuid::random();
  const core::Uuid other = core::Uuid::random();
  // Two sessions wait for the same device and nonce under different keys. Nothing has been heard
  // yet, so awaited() gives nothing.
  ASSERT_TRUE(processes.wait(session, HelloClaim{kDevice, nonce(1), kKey}));
  ASSERT_TRUE(processes.wait(other, HelloClaim{kDevice, nonce(1), kForgedKey}));
  EXPECT_FALSE(processes.awaited(session));
  processes.heard(announcement(kDevice, nonce(1), kKey, "Genuine"), "10.0.0.2", false, 100.0);
  for (int n = 2; n < 500; ++n) {
    for (const auto* host : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}) {
      processes.heard(announcement(kDevice, nonce(n), n % 2 ? kKey : kForgedKey), host, true,
                      100.0 + n / 100.0);
    }
  }
  const auto found = processes.awaited(session);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->displayName(), "Genuine");
  EXPECT_FALSE(processes.awaited(other)) << "another key is not the one claimed";
  // awaited() still gives the announcement, but find() no longer does. The waiting session holds
  // its own copy, apart from the directory's entries.
  EXPECT_FALSE(processes.find(kDevice, nonce(1), kKey, std::nullopt, 105.0));

  processes.settle(session);
  EXPECT_FALSE(processes.awaited(session));
  // settle() freed only session's place; other is still waiting.
  EXPECT_EQ(processes.waiting(), 1u);
}

TEST(AnnouncedProcesses, WaitingHellosAreBounded) {
  AnnouncedProcesses processes;
  std::vector<core::Uuid> sessions;
  // Takes every waiting place. A session that is already waiting can wait again without using a
  // place, a new session is refused, and settling one frees a place.
  for (size_t n = 0; n < AnnouncedProcesses::kMaximumWaiting; ++n) {
    sessions.push_back(core::Uuid::random());
    ASSERT_TRUE(processes.wait(sessions.back(), HelloClaim{kDevice, nonce(1), kKey}));
  }
  EXPECT_TRUE(processes.wait(sessions.front(), HelloClaim{kDevice, nonce(1), kKey}))
      << "waiting again costs no place";
  EXPECT_FALSE(processes.wait(core::Uuid::random(), HelloClaim{kDevice, nonce(1), kKey}));
  processes.settle(sessions.front());
  EXPECT_TRUE(processes.wait(core::Uuid::random(), HelloClaim{kDevice, nonce(1), kKey}));
}

}  // namespace
}  // namespace velmorine::network
