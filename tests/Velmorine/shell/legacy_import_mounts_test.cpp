// The import on mounts of its own, each in a private mount namespace: the data folder offered
// as the source through a bind mount, a read-only A at launch, and A filling up mid-copy. Need
// root (CAP_SYS_ADMIN); skip without it.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "Velmorine/shell/legacy_import_gate.h"
#include "Velmorine/text/text_lookup.h"
#include "tests/Velmorine/shell/legacy_import_fixture.h"
#include "tests/support/private_mounts.h"

namespace velmorine::shell {
namespace {

using namespace testing;
using velmorine::testing::in_private_mounts;
using velmorine::testing::mount_here;

// Fixture for tests that must change mounts: each test puts its filesystem setup and checks in a
// lambda run by privately, and skips when the lambda could not run.
class LegacyImportMounts : public ::testing::Test {
 protected:
  // Runs `body` in a mount namespace of its own; false, with `why`, without the privilege.
  bool privately(const std::function<void()>& body) { return in_private_mounts(body, why); }
  // Filled by in_private_mounts when the namespace cannot be made; the skip message shows it.
  std::string why;
};

TEST_F(LegacyImportMounts, DataFolderThroughABindMountIsRefused_NeedsRootAndNamespaces) {
  ImportHome home;
  const auto keychain = home.keychain();
  makeDataFolder(home.data(), *keychain);
  velmorine::testing::TemporaryFolder elsewhere;
  const auto mountPoint = elsewhere / "Velmorine";
  fs::create_directories(mountPoint);
  const bool ran = privately([&] {
    // The bind mount makes the data folder reachable under a second path that carries the expected
    // folder name, so staging must recognize the source as the data folder itself and not just
    // compare path strings.
    ASSERT_EQ(::mount(home.data().c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    const auto before = treeOf(home.data());
    EXPECT_EQ(outcomeOf([&] { stageLegacyImport(mountPoint, home.data(), *keychain); }),
              "invalidSource");
    EXPECT_FALSE(fs::exists(home.pending()));
    EXPECT_TRUE(home.copies().empty());
    // The refusal leaves no pending folder, no staging copy and a data tree identical to the one
    // recorded before the attempt.
    EXPECT_EQ(treeOf(home.data()), before);
  });
  // The skip comes after privately returns, because the body runs only when the namespace could be
  // made.
  if (!ran) GTEST_SKIP() << why;
}

TEST_F(LegacyImportMounts, ReadOnlyDataHomeStopsTheLaunch_NeedsRootAndNamespaces) {
  ImportHome home;
  const bool ran = privately([&] {
    std::string reason;
    // A private 16 MiB tmpfs over the root makes the read-only remount below affect only this
    // namespace.
    ASSERT_TRUE(mount_here("tmpfs", home.root(), "size=16m,mode=0700", 0, reason)) << reason;
    // The identity outlived the data; the keychain stays writable, A does not.
    const auto keychain = home.keychain();
    SourceFolder source(*keychain);
    const auto keychainFolder = home.root() / kKeychainFolderName;
    // Binding the keychain folder onto itself gives it its own mount, so the read-only remount of
    // the root does not reach it and the keychain can still be written.
    ASSERT_EQ(::mount(keychainFolder.c_str(), keychainFolder.c_str(), nullptr, MS_BIND, nullptr),
              0);
    // MS_REMOUNT with MS_BIND and MS_RDONLY changes only the flags of the root's own mount,
    // leaving the keychain mount writable.
    ASSERT_EQ(
        ::mount(nullptr, home.root().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        0);

    auto dialogs = std::make_shared<ScriptedDialogs>();
    LegacyImportContext context;
    context.supported = true;
    context.dataFolder = home.data();
    context.keychain = keychain;
    context.dialogs = dialogs;
    int starts = 0;
    // The first argument starts the app; it must never run when the data folder cannot be written.
    offerLegacyImportAtLaunch([&] { ++starts; }, context);
    EXPECT_EQ(starts, 0);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, text::localizedString("migration.failed", "system"));
    EXPECT_EQ(dialogs->alerts[0].informativeText,
              text::localizedString("migration.invalid", "system"));
    // With the root read-only no offer marker can be written, and none may appear.
    EXPECT_FALSE(fs::exists(home.root() / std::string(kOfferMarkerName)));
  });
  if (!ran) GTEST_SKIP() << why;
}

TEST_F(LegacyImportMounts, FullVolumeMidCopyLeavesNothing_NeedsRootAndNamespaces) {
  ImportHome home;
  const bool ran = privately([&] {
    std::string reason;
    // The root is only 2 MiB here, so the large file below cannot fit in a staging copy.
    ASSERT_TRUE(mount_here("tmpfs", home.root(), "size=2m,mode=0700", 0, reason)) << reason;
    const auto keychain = home.keychain();
    SourceFolder source(*keychain);
    // 6 << 20 is 6 MiB, three times the volume's size, so the copy runs out of space partway
    // through.
    writeFile(source.path / "Received" / "large.bin", std::string(6 << 20, 'x'));
    std::vector<LegacyImportStep> steps;
    EXPECT_EQ(outcomeOf([&] {
                stageLegacyImport(source.path, home.data(), *keychain,
                                  [&](LegacyImportStep step) { steps.push_back(step); });
              }),
              "errno ENOSPC");
    // Only the copying checkpoint fires; the failure comes before copied, so no later step runs.
    EXPECT_EQ(steps, std::vector<LegacyImportStep>{LegacyImportStep::copying});
    EXPECT_FALSE(fs::exists(home.pending()));
    // The partial copy is removed after the failure, leaving neither a pending folder nor a copy.
    EXPECT_TRUE(home.copies().empty());
  });
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace velmorine::shell
