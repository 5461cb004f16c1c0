/*
 * Tests the receive's volume checks and its Received folder. checkVolumeStatus is driven by a
 * table of VolumeStatus rows. Rows with a false supported flag fail as unsupportedVolume,
 * read-only ones as access, and a need that is not met with a 1 MiB margin to spare fails as
 * diskSpace, as does space that does not fit in 64 bits. checkVolume is exercised on a bad
 * descriptor and on real mounts made in a private namespace. makeReceivedFolder is checked to
 * create Received with mode 0700, to reuse an existing one without changing its mode, and to
 * refuse a link, a file or a missing parent.
 */
#include "Velmorine/transfer/receive_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <limits>
#include <optional>

#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/transfer/content_failure_of.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;
// 1 MiB, the free-space margin that checkVolumeStatus adds to every need, as the rows below show.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct VolumeCase {
  const char* name;
  bool supported;
  bool readOnly;
  // nullopt describes available space that does not fit in 64 bits.
  std::optional<std::uint64_t> available;
  std::uint64_t needed;
  // nullopt means the check must not throw.
  std::optional<Case> failure;
};

void PrintTo(const VolumeCase& row, std::ostream* out) { *out << row.name; }

class VolumeRule : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeRule, DecidesByTypeWritabilityAndSpace) {
  const VolumeCase& row = GetParam();
  platform::VolumeStatus status;
  status.supported = row.supported;
  status.read_only = row.readOnly;
  status.available_bytes = row.available;
  // failureOf gives the case thrown, or nullopt when nothing was.
  EXPECT_EQ(failureOf([&] { checkVolumeStatus(status, row.needed); }), row.failure);
}

// Worked margins: needing 5000 takes 5000 + 1048576 = 1053576 free bytes, and one byte less fails.
// A need of kMax cannot take the margin without overflowing and is refused, while kMax - kMiB plus
// the margin is exactly kMax and fits. An unsupported volume is reported before read-only and lack
// of space.
INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeRule,
    ::testing::Values(
        VolumeCase{"ExactlyNeededPlusMargin", true, false, 5000 + kMiB, 5000, std::nullopt},
        VolumeCase{"OneByteShort", true, false, 5000 + kMiB - 1, 5000, Case::diskSpace},
        VolumeCase{"NothingNeededExactlyMargin", true, false, kMiB, 0, std::nullopt},
        VolumeCase{"NothingNeededMarginShort", true, false, kMiB - 1, 0, Case::diskSpace},
        VolumeCase{"LessThanNeeded", true, false, 100, 5000, Case::diskSpace},
        VolumeCase{"HugeNeed", true, false, kMax, kMax, Case::diskSpace},
        VolumeCase{"HugeNeedJustFits", true, false, kMax, kMax - kMiB, std::nullopt},
        VolumeCase{"SpaceBeyond64Bits", true, false, std::nullopt, 0, Case::diskSpace},
        VolumeCase{"ReadOnly", true, true, kMax, 0, Case::access},
        VolumeCase{"Unsupported", false, false, kMax, 0, Case::unsupportedVolume},
        VolumeCase{"UnsupportedBeforeReadOnly", false, true, 0, 0, Case::unsupportedVolume}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CheckVolume, ABadDescriptorIsAnAccessFailure) {
  // -1 is not an open descriptor, so the volume cannot be examined.
  EXPECT_EQ(failureOf([] { checkVolume(-1, 0); }), Case::access);
}

class ReceivedFolder : public ::testing::Test {
 protected:
  testing::ReceiveFolder destination;
  void SetUp() override {
    if (!destination.usable()) GTEST_SKIP() << destination.why();
  }
};

TEST_F(ReceivedFolder, IsMadePrivateOnceAndReusedAsItIs) {
  const ContentUrl url = ContentUrl::file(destination.path(), true);
  const ContentUrl received = makeReceivedFolder(url);
  EXPECT_EQ(received, url.appending("Received", true));
  // A new folder gets mode 0700, masked here to the permission bits.
  EXPECT_EQ(testing::lstatOf(destination / "Received").st_mode & 07777, 0700u);
  ASSERT_EQ(::chmod((destination / "Received").c_str(), 0750), 0);
  // After a chmod to 0750, the existing folder is returned and its mode kept.
  EXPECT_EQ(makeReceivedFolder(url), received);
  EXPECT_EQ(testing::lstatOf(destination / "Received").st_mode & 07777, 0750u);
}

TEST_F(ReceivedFolder, ALinkOrAFileInItsPlaceIsRefused) {
  std::filesystem::create_directories(destination / "a/elsewhere");
  std::filesystem::create_directory_symlink(destination / "a/elsewhere",
                                            destination / "a/Received");
  // A link named Received is refused even though it points at a directory.
  EXPECT_EQ(failureOf([&] { makeReceivedFolder(ContentUrl::file(destination / "a", true)); }),
            Case::access);
  std::filesystem::create_directories(destination / "b");
  testing::writeFile(destination / "b/Received", "file");
  EXPECT_EQ(failureOf([&] { makeReceivedFolder(ContentUrl::file(destination / "b", true)); }),
            Case::access);
  // A destination that does not exist is refused the same way.
  EXPECT_EQ(failureOf([&] { makeReceivedFolder(ContentUrl::file(destination / "none", true)); }),
            Case::access);
}

// Real mounts of file systems that cannot hold a receive.
struct ForeignMount {
  const char* name;
  const char* type;
  unsigned long flags;
  Case failure;
};

void PrintTo(const ForeignMount& row, std::ostream* out) { *out << row.name; }

class ForeignMounts : public ::testing::TestWithParam<ForeignMount> {};

TEST_P(ForeignMounts, AreRefused_NeedsRootAndNamespaces) {
  testing::TemporaryFolder folder;
  std::string why;
  const bool ran = testing::in_private_mounts(
      [&] {
        const auto where = folder / "mnt";
        if (!testing::mount_here(GetParam().type, where, "", 0, why)) return;
        if (GetParam().flags != 0 &&
            ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | GetParam().flags, nullptr) != 0) {
          why = "cannot remount read-only";
          return;
        }
        platform::UniqueFd fd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        // Asking for 0 bytes, so only the type and writability decide.
        EXPECT_EQ(failureOf([&] { checkVolume(fd.get(), 0); }), GetParam().failure);
      },
      why);
  if (!ran || !why.empty()) GTEST_SKIP() << why;
}

// A read-only tmpfs fails as access, while ramfs and proc fail as unsupported types.
INSTANTIATE_TEST_SUITE_P(
    Mounts, ForeignMounts,
    ::testing::Values(ForeignMount{"ReadOnlyTmpfs", "tmpfs", MS_RDONLY, Case::access},
                      ForeignMount{"Ramfs", "ramfs", 0, Case::unsupportedVolume},
                      ForeignMount{"Procfs", "proc", 0, Case::unsupportedVolume}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velmorine::transfer
