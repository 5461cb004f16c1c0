/*
 * Tests how a receiver takes in a manifest sent as frames: an offer with counts, a run of
 * MANIFEST_ENTRY frames and a closing MANIFEST_END. Frames come from the builders a sender uses
 * and are then edited as text, so headers a peer could send but no builder would write can be fed
 * in. manifestOf and take read each frame for a given sender and hand it to IncomingManifest.
 * IncomingManifest must refuse what breaks a count, a limit or the order, and its entries and hash
 * stay unchanged on refusal. The last tests check entryMatches against FILE_BEGIN headers, and
 * check that a TransferPermit admits one matching data hello before it expires.
 */
#include "Velmorine/transfer/incoming_manifest.h"

#include <gtest/gtest.h>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "Velmorine/transfer/transfer_frame_header.h"
#include "native/protocol/ve_protocol.h"
#include "tests/Velmorine/transfer/content_failure_of.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;

constexpr const char* kSender = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";
constexpr const char* kOfferedTransfer = "33333333-3333-4333-8333-333333333333";
constexpr const char* kAnotherTransfer = "44444444-4444-4444-8444-444444444444";
// A 64-character digest for test file entries; the otherDigest case also uses it as an end digest
// that cannot match the entries' headers.
const std::string kEntryDigest(64, 'a');

// An offer with any counts: built with valid ones, then its header edited, as a peer may send.
VEFrame offerFrame(uint64_t entries, uint64_t topLevel, uint64_t total,
                   const char* transferID = kOfferedTransfer) {
  // The builder is given one entry and one top-level item, and the wanted counts are written into
  // the header text afterwards; totalBytes goes in as given.
  const auto built =
      VEProtocol::transferFrameWithKind("TRANSFER_OFFER", kSender,
                                        {{"frameID", "55555555-5555-4555-8555-555555555555"},
                                         {"transferID", transferID},
                                         {"name", "Photos"},
                                         {"entryCount", 1},
                                         {"topLevelCount", 1},
                                         {"totalBytes", total}});
  std::string header = built->frame().header_utf8;
  // Must match the builder's snake_case output exactly. If it is not found, the EXPECT_NE fails
  // and shows the header.
  const std::string counts = R"("entry_count":1,"top_level_count":1)";
  const auto at = header.find(counts);
  EXPECT_NE(at, std::string::npos) << header;
  header.replace(at, counts.size(),
                 R"("entry_count":)" + std::to_string(entries) + R"(,"top_level_count":)" +
                     std::to_string(topLevel));
  protocol::Frame frame;
  // The edited text goes into a raw frame of the offer kind, so no builder check sees it.
  frame.type = protocol::FrameKind::transfer_offer;
  frame.header_utf8 = std::move(header);
  return VEFrame(std::move(frame));
}

// The manifest of an offer as the engine takes it: a header that does not read is refused.
IncomingManifest manifestOf(const VEFrame& offer, std::string_view sender = kSender) {
  const auto header = readTransferHeader(offer, network::DeviceID(sender));
  // A frame that does not read as an offer from this sender counts as an invalid manifest; this is
  // why counts the frame's own rules refuse give invalidManifest.
  if (!header || !std::holds_alternative<protocol::TransferOfferHeader>(*header)) {
    throw ContentFailure(Case::invalidManifest);
  }
  return IncomingManifest(std::get<protocol::TransferOfferHeader>(*header));
}

// A MANIFEST_ENTRY or MANIFEST_END taken as the engine takes it.
void take(IncomingManifest& manifest, const VEFrame& frame, std::string_view sender = kSender) {
  const auto header = readTransferHeader(frame, network::DeviceID(sender));
  if (!header) throw ContentFailure(Case::invalidManifest);
  if (const auto* entry = std::get_if<protocol::ManifestEntryHeader>(&*header)) {
    // An entry also carries its raw header text, which the manifest hashes and counts against its
    // header budget.
    manifest.accept(*entry, frame.frame().header_utf8);
  } else {
    // Anything that reads but is not an entry is taken as the end.
    manifest.accept(std::get<protocol::ManifestEndHeader>(*header));
  }
}

ContentEntry fileEntry(int64_t index, std::string path, uint64_t size) {
  return {index, std::move(path), false, size, "2026-01-01T00:00:00.000Z", kEntryDigest};
}

// The MANIFEST_ENTRY of `entry` as the engine sends it.
VEFrame entryFrame(const ContentEntry& entry, const char* transferID = kOfferedTransfer) {
  return *OutgoingFrames(kSender, transferID).manifestEntry(entry);
}

// The builder takes camelCase member names; the digest given here is the one the end announces for
// the entries.
VEFrame endFrame(uint64_t count, std::string digest, const char* transferID = kOfferedTransfer) {
  return *VEProtocol::transferFrameWithKind(
      "MANIFEST_END", kSender,
      {{"entryCount", count}, {"sha256", std::move(digest)}, {"transferID", transferID}});
}

struct OfferCase {
  const char* name;
  uint64_t entries;
  uint64_t topLevel;
  uint64_t total;
  std::optional<Case> expected;
};

// Counts the frame's own rules refuse (no entries, top-level items outside 1 to 1024 or more
// than entries) do not even parse; the rest are the manifest's to check.
class OfferLimits : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferLimits, FirstBrokenLimitIsReported) {
  const auto& test = GetParam();
  EXPECT_EQ(failureOf([&] { manifestOf(offerFrame(test.entries, test.topLevel, test.total)); }),
            test.expected);
}

// "largest" sits at every limit and is accepted. tooManyEntries and tooLarge read as offers and
// are refused by the manifest with their own limit. The other cases do not read as offers, so they
// give invalidManifest.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferLimits,
    ::testing::Values(OfferCase{"largest", 4096, 1024, kMaxBatchBytes, std::nullopt},
                      OfferCase{"tooManyEntries", 4097, 1, 0, Case::entryLimit},
                      OfferCase{"noEntries", 0, 1, 0, Case::invalidManifest},
                      OfferCase{"tooManyTopLevel", 4096, 1025, 0, Case::invalidManifest},
                      OfferCase{"noTopLevel", 2, 0, 0, Case::invalidManifest},
                      OfferCase{"moreTopLevelThanEntries", 2, 3, 0, Case::invalidManifest},
                      OfferCase{"tooLarge", 1, 1, kMaxBatchBytes + 1, Case::sizeLimit}),
    [](const auto& test) { return std::string(test.param.name); });

// A manifest of a folder and two files, built as a sender would.
struct ManifestFixture : ::testing::Test {
  // Offers three entries, one top-level item and 30 bytes, which match the folder and its 10- and
  // 20-byte files below.
  ManifestFixture() : manifest(manifestOf(offerFrame(3, 1, 30))) {}

  std::vector<ContentEntry> entries{
      {0, "Photos", true, 0, "2026-01-01T00:00:00.000Z", std::nullopt},
      fileEntry(1, "Photos/a.jpg", 10),
      fileEntry(2, "Photos/b.jpg", 20),
  };
  IncomingManifest manifest;

  // Hashes the frames' header texts in order, the form the MANIFEST_END digest is expected to
  // take.
  std::string digestOf(const std::vector<VEFrame>& frames) {
    ContentDigest digest;
    for (const auto& frame : frames) {
      const auto& header = frame.frame().header_utf8;
      digest.update({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
    }
    return digest.hexOfCopy();
  }
  std::vector<VEFrame> entryFrames() {
    std::vector<VEFrame> frames;
    for (const auto& entry : entries) frames.push_back(entryFrame(entry));
    return frames;
  }
};

TEST_F(ManifestFixture, EntriesAndMatchingDigestCompleteTheManifest) {
  const auto frames = entryFrames();
  for (const auto& frame : frames) take(manifest, frame);
  // The end announces all three entries and the digest of exactly their headers.
  take(manifest, endFrame(3, digestOf(frames)));
  EXPECT_TRUE(manifest.complete);
  EXPECT_EQ(manifest.entries, entries);
  // Only the entries' headers are hashed: the offer and the end are not.
  EXPECT_EQ(manifest.hash.hexOfCopy(), digestOf(frames));
  // A manifest, once complete, takes nothing more.
  EXPECT_EQ(failureOf([&] { take(manifest, endFrame(3, digestOf(frames))); }),
            Case::invalidManifest);
}

TEST_F(ManifestFixture, EntryOutOfOrderIsRefusedAndLeavesTheManifestAsItWas) {
  const auto frames = entryFrames();
  take(manifest, frames[0]);
  const std::string before = manifest.hash.hexOfCopy();
  // Entry 2 directly after entry 0 skips index 1.
  EXPECT_EQ(failureOf([&] { take(manifest, frames[2]); }), Case::invalidManifest);
  EXPECT_EQ(manifest.entries.size(), 1u);
  // The refused entry left no trace in the hash either.
  EXPECT_EQ(manifest.hash.hexOfCopy(), before);
  // An entry with the right index but another transfer's ID is refused as well.
  const auto foreign = entryFrame(entries[1], kAnotherTransfer);
  EXPECT_EQ(failureOf([&] { take(manifest, foreign); }), Case::invalidManifest);
  EXPECT_EQ(manifest.entries.size(), 1u);
  // The next entry, read as coming from another device, is refused too, so a frame counts only
  // from the offer's sender.
  EXPECT_EQ(failureOf([&] { take(manifest, frames[1], kOther); }), Case::invalidManifest);
}

TEST_F(ManifestFixture, OneEntryMoreThanAnnouncedIsAnEntryLimit) {
  for (const auto& frame : entryFrames()) take(manifest, frame);
  // Index 3 comes in order, so only the announced count of 3 refuses it; that refusal is reported
  // as an entry limit, not as an invalid manifest.
  EXPECT_EQ(failureOf([&] { take(manifest, entryFrame(fileEntry(3, "Photos/c.jpg", 1))); }),
            Case::entryLimit);
}

struct EndCase {
  const char* name;
  std::function<VEFrame(const std::string& digest)> end;
  Case expected;
};

// A MANIFEST_END whose header text is edited after it was built: `from` becomes `to`.
VEFrame editedEnd(const std::string& digest, const std::string& from, const std::string& to) {
  // Built for three entries, so apart from the edit the end would match the fixture's frames.
  std::string header = endFrame(3, digest).frame().header_utf8;
  const auto at = header.find(from);
  EXPECT_NE(at, std::string::npos) << header;
  header.replace(at, from.size(), to);
  protocol::Frame frame;
  frame.type = protocol::FrameKind::manifest_end;
  frame.header_utf8 = std::move(header);
  return VEFrame(std::move(frame));
}

class ManifestEnd : public ManifestFixture, public ::testing::WithParamInterface<EndCase> {};

// Ends that read but disagree with what was received give corrupt. In every case the manifest
// stays incomplete.
TEST_P(ManifestEnd, MismatchIsRefused) {
  const auto frames = entryFrames();
  for (const auto& frame : frames) take(manifest, frame);
  EXPECT_EQ(failureOf([&] { take(manifest, GetParam().end(digestOf(frames))); }),
            GetParam().expected);
  EXPECT_FALSE(manifest.complete);
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127; only ASCII letters
  // change.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A digest in upper case or none at all is no MANIFEST_END by the frame's own rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestEnd,
    ::testing::Values(
        EndCase{"oneShort", [](const std::string& digest) { return endFrame(2, digest); },
                Case::corrupt},
        EndCase{"otherDigest", [](const std::string&) { return endFrame(3, kEntryDigest); },
                Case::corrupt},
        EndCase{"upperCaseDigest",
                [](const std::string& digest) { return editedEnd(digest, digest, upper(digest)); },
                Case::invalidManifest},
        EndCase{"noDigest",
                [](const std::string& digest) {
                  // Cuts the digest member, together with its leading comma, out of the header
                  // text.
                  return editedEnd(digest, R"(,"manifest_sha256":")" + digest + "\"", "");
                },
                Case::invalidManifest}),
    [](const auto& test) { return std::string(test.param.name); });

// A MANIFEST_ENTRY whose header carries a member no reader knows, padding it to `length` bytes:
// what a sender may send to spend the receiver's header budget.
VEFrame paddedEntry(const ContentEntry& entry, size_t length) {
  std::string header = entryFrame(entry).frame().header_utf8;
  // Drops the closing brace, so that a member can be appended before the brace is put back.
  header.pop_back();
  const std::string open = R"(,"pad":")";
  // The header without its brace, plus the 8 bytes of `open`, the x's and the 2 closing bytes,
  // comes to exactly `length`; `length` must be at least nine bytes more than the unpadded header.
  header += open + std::string(length - header.size() - open.size() - 2, 'x') + "\"}";
  protocol::Frame frame;
  frame.type = protocol::FrameKind::manifest_entry;
  frame.header_utf8 = std::move(header);
  return VEFrame(std::move(frame));
}

ContentEntry folderEntry(int64_t index) {
  // Folder entries named d0, d1, … carry no digest and add no bytes, which keeps the offer's zero
  // total right.
  return {index, "d" + std::to_string(index), true, 0, "2026-01-01T00:00:00.000Z", std::nullopt};
}

TEST(IncomingManifest, HeaderBudgetTakesExactlyEightMebibytes) {
  // 4096 entries are announced, so the entry count never runs out before the header budget does.
  IncomingManifest manifest = manifestOf(offerFrame(4096, 1024, 0));
  int64_t index = 0;
  // Headers of at most 60,000 bytes (a frame header takes at most 65,536) until 30,000 are left.
  while (kMaxManifestHeaderBytes - manifest.headerBytes > 30000) {
    const size_t length =
        std::min<size_t>(60000, kMaxManifestHeaderBytes - manifest.headerBytes - 30000);
    take(manifest, paddedEntry(folderEntry(index), std::max<size_t>(length, 400)));
    ++index;
  }
  // This is the exact remainder; one byte more must be refused with nothing taken.
  const size_t left = kMaxManifestHeaderBytes - manifest.headerBytes;
  EXPECT_EQ(failureOf([&] { take(manifest, paddedEntry(folderEntry(index), left + 1)); }),
            Case::entryLimit);
  // The refused entry was not added.
  EXPECT_EQ(manifest.entries.size(), static_cast<size_t>(index));
  EXPECT_EQ(failureOf([&] { take(manifest, paddedEntry(folderEntry(index), left)); }),
            std::nullopt);
  // The budget is now used to the last byte, and reaching it exactly is allowed.
  EXPECT_EQ(manifest.headerBytes, kMaxManifestHeaderBytes);
}

// Dereferences the parse result, so it is only given text that parses.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

// FILE_BEGIN's header for `entry`, as an honest sender writes it.
protocol::FileBoundaryHeader boundaryOf(const ContentEntry& entry) {
  protocol::FileBoundaryHeader header;
  header.transfer_id = uuid(kOfferedTransfer);
  header.index = static_cast<uint64_t>(entry.index);
  header.path = entry.path;
  header.size = entry.size;
  // A folder entry has no digest, so its header gets 64 zeros.
  header.sha256 = entry.sha256.value_or(std::string(64, '0'));
  return header;
}

struct MatchCase {
  const char* name;
  std::function<void(protocol::FileBoundaryHeader&)> change;
  bool matches;
};

class FileBoundary : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FileBoundary, MatchesOnlyTheEntryItDescribes) {
  const auto file = fileEntry(1, "Photos/a.jpg", 10);
  auto header = boundaryOf(file);
  // Each case changes one field, or none for the honest header.
  GetParam().change(header);
  EXPECT_EQ(entryMatches(header, file), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileBoundary,
    ::testing::Values(MatchCase{"honest", [](auto&) {}, true},
                      MatchCase{"otherIndex", [](auto& header) { header.index = 2; }, false},
                      MatchCase{"otherPath", [](auto& header) { header.path = "Photos/b.jpg"; },
                                false},
                      MatchCase{"otherSize", [](auto& header) { header.size = 11; }, false},
                      MatchCase{"otherDigest",
                                [](auto& header) { header.sha256 = std::string(64, 'b'); }, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A folder has no FILE_BEGIN of its own, so no header matches one, whether its digest is zeros or
// empty.
TEST(FileBoundary, OfAFolderMatchesNone) {
  const ContentEntry folder{0, "Photos", true, 0, "2026-01-01T00:00:00.000Z", std::nullopt};
  auto header = boundaryOf(folder);
  EXPECT_FALSE(entryMatches(header, folder));
  header.sha256.clear();
  EXPECT_FALSE(entryMatches(header, folder));
}

TEST(ContentEntryOf, TakesAFileWithItsDigestAndAFolderWithout) {
  const auto file = fileEntry(1, "Photos/a.jpg", 10);
  const ContentEntry folder{0, "Photos", true, 0, "2026-01-01T00:00:00.000Z", std::nullopt};
  for (const auto& entry : {file, folder}) {
    const auto frame = entryFrame(entry);
    const auto header = readTransferHeader(frame, network::DeviceID(kSender));
    ASSERT_TRUE(header);
    // A header read from the frame gives back the same entry, with a digest for a file and none
    // for a folder.
    EXPECT_EQ(contentEntryOf(std::get<protocol::ManifestEntryHeader>(*header)), entry);
  }
}

network::DeviceContact senderContact(std::string_view device = kSender) {
  return network::DeviceContact(network::DeviceID(device), "contact");
}

struct PermitFixture : ::testing::Test {
  // These values match the hello and the peer below. Admission is allowed at 1059.9 and refused at
  // 1060, so 1060.0 acts as an exclusive expiry.
  TransferPermit permit{
      std::string(64, 'f'),        kOfferedTransfer, "c0ffee", kOther, senderContact(),
      std::vector<uint8_t>(32, 7), 1060.0,           false};
  network::AuthenticatedPeer peer{senderContact(), "nonce", std::vector<uint8_t>(32, 7), ""};
  protocol::DataHelloHeader hello = [] {
    protocol::DataHelloHeader header;
    header.sender = uuid(kSender);
    header.transfer_id = uuid(kOfferedTransfer);
    header.recipient = uuid(kOther);
    header.control_session_id = "c0ffee";
    header.transfer_token = std::string(64, 'f');
    return header;
  }();
};

TEST_F(PermitFixture, AdmitsOnceBeforeItExpires) {
  // The first admission uses the permit up, and the same hello is then refused.
  EXPECT_TRUE(permit.admit(hello, peer, "c0ffee", 1059.9));
  EXPECT_TRUE(permit.consumed);
  EXPECT_FALSE(permit.admit(hello, peer, "c0ffee", 1059.9));
}

struct PermitCase {
  const char* name;
  std::function<void(TransferPermit&, network::AuthenticatedPeer&, protocol::DataHelloHeader&,
                     std::string&, double&)>
      change;
};

class PermitRefusal : public PermitFixture, public ::testing::WithParamInterface<PermitCase> {};

TEST_P(PermitRefusal, LeavesThePermitAsItWas) {
  std::string control = "c0ffee";
  double now = 1000;
  // Each case changes exactly one input away from the fixture's matching values.
  GetParam().change(permit, peer, hello, control, now);
  const bool consumed = permit.consumed;
  EXPECT_FALSE(permit.admit(hello, peer, control, now));
  // A refusal must not use up the permit, and it keeps a permit that was already used up as it
  // was.
  EXPECT_EQ(permit.consumed, consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermitRefusal,
    ::testing::Values(
        PermitCase{"expired", [](auto&, auto&, auto&, auto&, double& now) { now = 1060; }},
        PermitCase{"otherPeer", [](auto&, auto& peer, auto&, auto&,
                                   auto&) { peer.contact = senderContact(kOther); }},
        PermitCase{"anotherContactOfThePeer",
                   [](auto&, auto& peer, auto&, auto&, auto&) {
                     // Same device ID but a different contact: the contact as a whole must match,
                     // not just the device.
                     peer.contact = network::DeviceContact(network::DeviceID(kSender), "apart");
                   }},
        PermitCase{"otherKey",
                   [](auto&, auto& peer, auto&, auto&, auto&) { peer.publicKey[0] = 8; }},
        PermitCase{"otherControlSession",
                   [](auto&, auto&, auto&, std::string& control, auto&) { control = "beef"; }},
        PermitCase{"otherSessionField", [](auto&, auto&, auto& hello, auto&,
                                           auto&) { hello.control_session_id = "beef"; }},
        PermitCase{"otherTransfer", [](auto&, auto&, auto& hello, auto&,
                                       auto&) { hello.transfer_id = uuid(kAnotherTransfer); }},
        PermitCase{"otherRecipient", [](auto&, auto&, auto& hello, auto&,
                                        auto&) { hello.recipient = uuid(kSender); }},
        PermitCase{"otherToken", [](auto&, auto&, auto& hello, auto&,
                                    auto&) { hello.transfer_token = std::string(64, 'e'); }},
        PermitCase{"consumed",
                   [](auto& permit, auto&, auto&, auto&, auto&) { permit.consumed = true; }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
