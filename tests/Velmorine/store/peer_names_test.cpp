// The name and platform a trusted device announced last, kept on the contacts that trust its key.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Velmorine/store/local_store.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

using core::Uuid;

// A 32-byte key with every byte set to seed, so seeds 1 and 2 give two different keys and equal
// seeds give the same key.
Bytes namesKey(std::uint8_t seed) { return Bytes(32, seed); }

// Computes the fingerprint in the form rememberPeerName receives it. The optional is dereferenced
// unchecked, so fingerprint must yield a value for these 32-byte keys.
std::string namesFingerprint(const Bytes& key) { return *VEProtocol::fingerprint(key); }

// Holds three unnamed trust records. Two belong to the same device but hold keys 1 and 2, and the
// third belongs to another device but holds key 1, so a test can tell matching by device from
// matching by key.
class RememberPeerNameTest : public ::testing::Test {
 protected:
  // The records start with no displayName and no platform, and the nullopt expectations in the
  // tests rely on that.
  void SetUp() override {
    store.update([&](StoreDocument& d) {
      d.trust[first_contact] = TrustRecord{device, namesKey(1), false, false};
      d.trust[separate_contact] = TrustRecord{device, namesKey(2), false, false};
      d.trust[other_contact] = TrustRecord{other_device, namesKey(1), false, false};
    });
  }
  // Reads back through the store's document. at() throws for a contact that SetUp did not create.
  std::optional<std::string> nameOf(const std::string& contact) const {
    return store.document().trust.at(contact).displayName;
  }
  std::optional<std::string> platformOf(const std::string& contact) const {
    return store.document().trust.at(contact).platform;
  }
  // Reads the store's file as raw bytes, so a test can show that nothing was rewritten at all, not
  // only that the values read back the same.
  std::string document_text() const {
    std::ifstream stream(store.url(), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  }

  // Declared before store because members initialize in declaration order and store is built from
  // folder's path.
  testing::TemporaryFolder folder;
  LocalStore store{folder.path()};
  // Must stay declared before first_contact, which is initialized from device.
  const Uuid device = Uuid::random();
  const Uuid other_device = Uuid::random();
  // The device's first contact, a separate contact of it with a newer key, and another device
  // with the first key.
  const std::string first_contact = device.to_string();
  const std::string separate_contact = Uuid::random().to_string();
  const std::string other_contact = other_device.to_string();
};

// The announcement comes under device's id with key 2's fingerprint. Only separate_contact both
// belongs to the device and holds key 2, so only it takes the name. first_contact shares the
// device but not the key, and other_contact shares the key but not the device. The second call
// shows that a changed name replaces the earlier one.
TEST_F(RememberPeerNameTest, OnlyTheContactTrustingTheAnnouncedKeyTakesTheName) {
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(2)), "Studio", "linux");
  EXPECT_EQ(nameOf(separate_contact), "Studio");
  EXPECT_EQ(platformOf(separate_contact), "linux");
  EXPECT_EQ(nameOf(first_contact), std::nullopt);
  EXPECT_EQ(platformOf(first_contact), std::nullopt);
  EXPECT_EQ(nameOf(other_contact), std::nullopt);
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(2)), "Studio 2", "linux");
  EXPECT_EQ(nameOf(separate_contact), "Studio 2");
}

TEST_F(RememberPeerNameTest, APlatformIsKeptUntilAnotherIsNamed) {
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(1)), "Studio", "macos");
  // A platform alone is a change; one the announcement could not name keeps the last.
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(1)), "Studio", "android");
  EXPECT_EQ(platformOf(first_contact), "android");
  // Passing "unknown" as the platform leaves the revision where it was, so no write happens at
  // all.
  const uint64_t revision = store.revision();
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(1)), "Studio", "unknown");
  EXPECT_EQ(store.revision(), revision);
  EXPECT_EQ(platformOf(first_contact), "android");
  // A name no announcement could carry keeps the last name, not the platform beside it.
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(1)), "", "ios");
  EXPECT_EQ(nameOf(first_contact), "Studio");
  EXPECT_EQ(platformOf(first_contact), "ios");
}

// A first call stores "Studio". Each case after that must leave both the revision and the file's
// bytes untouched.
TEST_F(RememberPeerNameTest, NothingIsWrittenUnlessANameChanges) {
  store.rememberPeerName(device.to_string(), namesFingerprint(namesKey(1)), "Studio", "linux");
  struct Case {
    const char* name;
    std::string deviceID;
    std::string keyFingerprint;
    std::string displayName;
  };
  // Key 9 is held by no record, and the random device has no record. The empty name, the embedded
  // newline and the 513-character name are each rejected.
  const std::vector<Case> cases = {
      {"the same name again", device.to_string(), namesFingerprint(namesKey(1)), "Studio"},
      {"a key nobody trusts", device.to_string(), namesFingerprint(namesKey(9)), "Other"},
      {"an unknown device", Uuid::random().to_string(), namesFingerprint(namesKey(1)), "Other"},
      {"an empty name", device.to_string(), namesFingerprint(namesKey(1)), ""},
      {"a control character", device.to_string(), namesFingerprint(namesKey(1)), "Stu\ndio"},
      {"too long a name", device.to_string(), namesFingerprint(namesKey(1)), std::string(513, 'x')},
  };
  // The file text and revision are taken again before every call, so each case is judged on its
  // own effect.
  for (const auto& test : cases) {
    const std::string before = document_text();
    const uint64_t revision = store.revision();
    store.rememberPeerName(test.deviceID, test.keyFingerprint, test.displayName, "linux");
    EXPECT_EQ(store.revision(), revision) << test.name;
    EXPECT_EQ(document_text(), before) << test.name;
  }
  // None of the rejected inputs cleared or replaced the stored name.
  EXPECT_EQ(nameOf(first_contact), "Studio");
}

}  // namespace
}  // namespace velmorine::store
