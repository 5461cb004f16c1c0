// Transfer frames whose header a peer edited, one member at a time, each sent where the honest
// frame would be taken: what the engine refuses, and with which case. Unknown members are
// ignored; a member missing, of the wrong token kind or out of range is refused.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "Velmorine/transfer/transfer_engine.h"
#include "tests/Velmorine/transfer/engine_fixture.h"
#include "tests/Velmorine/transfer/scripted_peer.h"

namespace velmorine::transfer {
namespace {

namespace fs = std::filesystem;
using Case = ContentFailure::Case;
using Edit = std::function<std::string(std::string header)>;
using testing::ScriptedReceiverTest;
using testing::ScriptedSender;
using testing::ScriptedSenderTest;

// Already quoted, so set() can splice it in as a raw JSON string; rows use it to swap in a
// different well-formed identifier.
constexpr const char* kOtherID = "\"00000000-0000-4000-8000-0000000000ff\"";

// Where the top-level member `key` starts, and where its raw value starts and ends; its strings
// carry no escapes.
struct Member {
  // at is the key's opening quote, start is the first character of the value, and end is one past
  // its last character.
  std::size_t at, start, end;
};

// Example: in {"a":1,"b":"x"}, key b gives at 7 and start 11. The value opens with a quote, so end
// is the closing quote at 13, plus one, giving 14. Key a gives at 1, start 5, and end at the
// comma, 6.
Member memberOf(const std::string& header, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const auto at = header.find(name);
  // A missing key is a non-fatal test failure. All three returned positions point at the last
  // character, so the caller's edit still stays inside the string.
  if (at == std::string::npos) {
    ADD_FAILURE() << key << " is not in " << header;
    return {header.size() - 1, header.size() - 1, header.size() - 1};
  }
  const std::size_t start = at + name.size();
  const std::size_t end =
      header[start] == '"' ? header.find('"', start + 1) + 1 : header.find_first_of(",}", start);
  return {at, start, end};
}

// Puts value in verbatim, so a string must be passed with its quotes and a number without them.
Edit set(std::string key, std::string value) {
  return [key, value](std::string header) {
    const auto member = memberOf(header, key);
    return header.replace(member.start, member.end - member.start, value);
  };
}

// With the comma before it, or after it for the first member.
Edit drop(std::string key) {
  return [key](std::string header) {
    const auto member = memberOf(header, key);
    // In {"a":1,"b":"x"}, dropping b erases 8 characters from the comma at 6, leaving {"a":1}.
    // Dropping a finds no comma before it, so it erases positions 1 through 6, the member and the
    // comma after it, leaving {"b":"x"}.
    if (header[member.at - 1] == ',')
      return header.erase(member.at - 1, member.end - member.at + 1);
    return header.erase(member.at, member.end - member.at + 1);
  };
}

// Added last.
Edit add(std::string key, std::string value) {
  return [key, value](std::string header) {
    // Removes the closing brace, taken to be the last character, and appends the new member before
    // a fresh brace. The header must already hold a member for the leading comma to stay valid
    // JSON.
    header.pop_back();
    return header + ",\"" + key + "\":" + value + "}";
  };
}

Edit upperCased(std::string key) {
  return [key](std::string header) {
    const auto member = memberOf(header, key);
    // Runs over the whole raw value, quotes included; toupper leaves quotes and digits alone, so
    // only letters change.
    for (std::size_t i = member.start; i < member.end; ++i) {
      header[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(header[i])));
    }
    return header;
  };
}

VEFrame edited(const VEFrame& honest, const Edit& edit) {
  // An empty Edit marks an honest row, and the frame goes through untouched.
  if (!edit) return honest;
  // Only the header text changes. The frame's type and payload are kept, so the edit is judged
  // against the kind the frame still carries.
  protocol::Frame frame = honest.frame();
  frame.header_utf8 = edit(frame.header_utf8);
  return VEFrame(std::move(frame));
}

// Where the frame arrives: the receiver's control frames, then its data frames.
enum class At {
  offer,
  folderEntry,
  fileEntry,
  manifestEnd,
  cancel,
  hello,
  begin,
  chunk,
  end,
  complete
};

struct ReceivedRow {
  const char* name;
  At at;
  Edit edit;  // none: the honest frame
  // Empty when the row expects the frame to be taken with no refusal.
  std::optional<Case> refusal;
  // A frame of another kind sent in the honest one's place.
  std::function<VEFrame(const ScriptedSender&)> instead = {};
};

// Runs as receiver b against a scripted sender. Each row drives b to one point, then sends the
// honest frame there, an edited copy, or a frame of another kind.
class ReceivedHeader : public ScriptedSenderTest<::testing::TestWithParam<ReceivedRow>> {
 protected:
  // Brings the transfer to where the honest frame of `at` is taken next, and returns that frame
  // with whether it goes on the data session.
  std::pair<VEFrame, bool> leadInto(At at) {
    // The offer is returned unsent, because it is the first frame b takes.
    if (at == At::offer) return {script.offerFrame(), false};
    if (at == At::cancel) {
      // script.offer() delivers a whole offer first, so the cancel arrives for a transfer b
      // already holds.
      script.offer();
      return {script.frame("CANCEL", {{"reason", "cancelled"}}), false};
    }
    // Manifest steps send the offer and each earlier entry, stopping just before the frame under
    // test. entries[2] also goes before MANIFEST_END is built from all of them.
    if (at <= At::manifestEnd) {
      script.control(script.offerFrame());
      const auto entries = script.entryFrames();
      if (at == At::folderEntry) return {entries[0], false};
      script.control(entries[0]);
      if (at == At::fileEntry) return {entries[1], false};
      script.control(entries[1]);
      script.control(entries[2]);
      return {script.endFrame(entries), false};
    }
    script.offer();
    // Data steps need b to have accepted into the test folder; settle lets that run through before
    // the data session opens.
    world.run([&] { b.engine->accept(script.transferID, ContentUrl::file(folder.path(), true)); });
    world.settle();
    script.openData();
    const auto hello = script.frame("DATA_HELLO", script.hello(script.token()));
    if (at == At::hello) return {hello, true};
    script.onData(hello);
    // Completion is tested after both files are sent, with the full byte total acknowledged.
    if (at == At::complete) {
      script.sendFile(0);
      script.sendFile(1);
      return {script.complete(script.totalBytes()), true};
    }
    const auto begin = script.frame("FILE_BEGIN", script.fileFieldsOf(0));
    if (at == At::begin) return {begin, true};
    script.onData(begin);
    if (at == At::chunk) return {script.chunk(0, 0, 100), true};
    // Sends file 0 whole, in chunks of 262144 bytes with a shorter last one. For a 300000-byte
    // file that is 262144 bytes at offset 0 and 37856 at offset 262144.
    for (std::uint64_t offset = 0; offset < script.files[0].size(); offset += 262144) {
      script.onData(script.chunk(0, offset,
                                 std::min<std::uint64_t>(262144, script.files[0].size() - offset)));
    }
    return {script.frame("FILE_END", script.fileFieldsOf(0)), true};
  }
};

TEST_P(ReceivedHeader, IsRefusedWithItsCase) {
  const auto& row = GetParam();
  const auto [honest, onData] = leadInto(row.at);
  // Reaching the point must itself raise no refusal, or the row would be judged on an earlier
  // frame.
  ASSERT_TRUE(b.refused.empty()) << b.refused.front();
  // A replacement frame goes on the same session the honest one would have used.
  const VEFrame frame = row.instead ? row.instead(script) : edited(honest, row.edit);
  if (onData) {
    script.onData(frame);
  } else {
    script.control(frame);
  }
  using Refusals = std::vector<std::optional<Case>>;
  // Expects exactly one refusal with the row's case, or none at all; a second refusal also fails
  // the row.
  EXPECT_EQ(b.refusedCases, row.refusal ? Refusals{row.refusal} : Refusals{})
      << frame.frame().header_utf8;
}

// Quoted for splicing: 64 zero characters in place of a digest.
const std::string kZeroDigest = "\"" + std::string(64, '0') + "\"";

// The edits name the header's snake_case wire members, not the camelCase fields the builders take.
// Sizes, totals, offsets and byte counts travel as quoted strings, so a bare number is refused,
// while indexes and entry counts are bare numbers. 18446744073709551616 is 2^64, one past the
// largest unsigned 64-bit value. The manifestEnd rows keep corrupt apart from invalidManifest: a
// count or digest that disagrees with the entries received is corrupt, but a zero count is refused
// as malformed.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReceivedHeader,
    ::testing::Values(
        ReceivedRow{"offer", At::offer, {}, std::nullopt},
        ReceivedRow{"offerWithUnknownMember", At::offer, add("pad", "\"x\""), std::nullopt},
        ReceivedRow{"offerWithoutName", At::offer, drop("display_name"), Case::invalidManifest},
        ReceivedRow{"offerCountAsText", At::offer, set("entry_count", "\"3\""),
                    Case::invalidManifest},
        ReceivedRow{"offerOverTheEntryLimit", At::offer, set("entry_count", "4097"),
                    Case::entryLimit},
        ReceivedRow{"offerOverWhatTheWireAdmits", At::offer, set("entry_count", "100001"),
                    Case::invalidManifest},
        ReceivedRow{"offerWithoutTopLevelItems", At::offer, set("top_level_count", "0"),
                    Case::invalidManifest},
        ReceivedRow{"offerTotalAsNumber", At::offer, set("total_bytes", "300010"),
                    Case::invalidManifest},
        ReceivedRow{"offerOverTheSizeLimit", At::offer, set("total_bytes", "\"70368744177665\""),
                    Case::sizeLimit},
        ReceivedRow{"offerTotalOver64Bits", At::offer,
                    set("total_bytes", "\"18446744073709551616\""), Case::invalidManifest},
        ReceivedRow{"offerOfAnotherSender", At::offer, set("sender", kOtherID),
                    Case::invalidManifest},
        ReceivedRow{"offerOfAnotherMajor", At::offer, set("major", "3"), Case::invalidManifest},
        ReceivedRow{"offerWithUpperCaseTransfer", At::offer, upperCased("transfer_id"),
                    Case::invalidManifest},
        ReceivedRow{"offerTypedAsAnother", At::offer, set("type", "\"MANIFEST_END\""),
                    Case::invalidManifest},
        ReceivedRow{"folderEntry", At::folderEntry, {}, std::nullopt},
        ReceivedRow{"entryWithoutPath", At::folderEntry, drop("path"), Case::invalidManifest},
        ReceivedRow{"entryOfUnknownKind", At::folderEntry, set("kind", "\"folder\""),
                    Case::invalidManifest},
        ReceivedRow{"entrySizeAsNumber", At::folderEntry, set("size", "0"), Case::invalidManifest},
        ReceivedRow{"folderWithDigest", At::folderEntry, add("sha256", kZeroDigest),
                    Case::invalidManifest},
        ReceivedRow{"entryOutOfPlace", At::folderEntry, set("index", "1"), Case::invalidManifest},
        ReceivedRow{"entryOverWhatTheWireAdmits", At::folderEntry, set("index", "100000"),
                    Case::invalidManifest},
        ReceivedRow{"entryLeavingTheFolder", At::folderEntry, set("path", "\"../Docs\""),
                    Case::invalidPath},
        ReceivedRow{"entryOfAnotherTransfer", At::folderEntry, set("transfer_id", kOtherID),
                    Case::invalidManifest},
        ReceivedRow{"fileEntry", At::fileEntry, {}, std::nullopt},
        ReceivedRow{"fileEntryWithoutDigest", At::fileEntry, drop("sha256"), Case::invalidManifest},
        ReceivedRow{"fileEntryWithUpperCaseDigest", At::fileEntry, upperCased("sha256"),
                    Case::invalidManifest},
        ReceivedRow{"fileEntryModifiedAsNumber", At::fileEntry, set("modified_utc", "5"),
                    Case::invalidManifest},
        ReceivedRow{"manifestEnd", At::manifestEnd, {}, std::nullopt},
        ReceivedRow{"manifestEndWithoutDigest", At::manifestEnd, drop("manifest_sha256"),
                    Case::invalidManifest},
        ReceivedRow{"manifestEndOneShort", At::manifestEnd, set("entry_count", "2"), Case::corrupt},
        ReceivedRow{"manifestEndOfNoEntries", At::manifestEnd, set("entry_count", "0"),
                    Case::invalidManifest},
        ReceivedRow{"manifestEndWithAnotherDigest", At::manifestEnd,
                    set("manifest_sha256", kZeroDigest), Case::corrupt},
        ReceivedRow{"cancel", At::cancel, {}, std::nullopt},
        ReceivedRow{"cancelWithoutReason", At::cancel, drop("reason"), Case::invalidManifest},
        ReceivedRow{"hello", At::hello, {}, std::nullopt},
        ReceivedRow{"helloWithoutToken", At::hello, drop("transfer_token"), Case::invalidManifest},
        ReceivedRow{"helloWithUpperCaseToken", At::hello, upperCased("transfer_token"),
                    Case::invalidManifest},
        ReceivedRow{"helloSessionAsNumber", At::hello, set("control_session_id", "1"),
                    Case::invalidManifest},
        ReceivedRow{"helloToAnotherRecipient", At::hello, set("recipient", kOtherID),
                    Case::invalidManifest},
        ReceivedRow{"begin", At::begin, {}, std::nullopt},
        ReceivedRow{"beginWithUnknownMember", At::begin, add("pad", "\"x\""), std::nullopt},
        ReceivedRow{"beginWithoutDigest", At::begin, drop("sha256"), Case::invalidManifest},
        ReceivedRow{"beginSizeAsNumber", At::begin, set("size", "300000"), Case::invalidManifest},
        ReceivedRow{"beginOfAnotherSize", At::begin, set("size", "\"300001\""),
                    Case::invalidManifest},
        ReceivedRow{"beginOfAnotherPath", At::begin, set("path", "\"Docs/b.bin\""),
                    Case::invalidManifest},
        ReceivedRow{"beginOfAnotherIndex", At::begin, set("index", "2"), Case::invalidManifest},
        ReceivedRow{"beginTypedAsEnd", At::begin, set("type", "\"FILE_END\""),
                    Case::invalidManifest},
        ReceivedRow{"chunk", At::chunk, {}, std::nullopt},
        ReceivedRow{"chunkOfAnotherIndex", At::chunk, set("index", "2"), Case::invalidManifest},
        ReceivedRow{"chunkLengthNotItsPayload", At::chunk, set("length", "99"),
                    Case::invalidManifest},
        ReceivedRow{"chunkWithoutOffset", At::chunk, drop("offset"), Case::invalidManifest},
        ReceivedRow{"chunkOffsetAsNumber", At::chunk, set("offset", "0"), Case::invalidManifest},
        ReceivedRow{"end", At::end, {}, std::nullopt},
        ReceivedRow{"endWithAnotherDigest", At::end, set("sha256", kZeroDigest),
                    Case::invalidManifest},
        ReceivedRow{"beginOnTheControlSession",
                    At::cancel,
                    {},
                    Case::invalidManifest,
                    [](const ScriptedSender& script) {
                      // At::cancel puts this on the control session after a complete offer;
                      // FILE_BEGIN belongs on the data session, so it is refused here.
                      return script.frame("FILE_BEGIN", script.fileFieldsOf(0));
                    }},
        ReceivedRow{"manifestEndOnTheDataSession",
                    At::begin,
                    {},
                    Case::invalidManifest,
                    [](const ScriptedSender& script) {
                      // At::begin puts this on the data session after the hello, where a manifest
                      // frame is refused.
                      return script.frame("MANIFEST_END",
                                          {{"entryCount", 3}, {"sha256", std::string(64, '0')}});
                    }},
        ReceivedRow{"progressToTheReceiver",
                    At::begin,
                    {},
                    Case::invalidManifest,
                    [](const ScriptedSender& script) {
                      // Progress goes from receiver to sender, so a progress frame arriving at the
                      // receiver is refused.
                      return script.frame("TRANSFER_PROGRESS", {{"bytes", 0}});
                    }},
        ReceivedRow{"complete", At::complete, {}, std::nullopt},
        ReceivedRow{"completeWithTheReceiversStatus", At::complete,
                    set("status", "\"receiver_committed\""), Case::invalidManifest},
        ReceivedRow{"completeWithUnknownStatus", At::complete, set("status", "\"done\""),
                    Case::invalidManifest},
        ReceivedRow{"completeOneByteShort", At::complete, set("acknowledged_bytes", "\"300009\""),
                    Case::invalidManifest},
        ReceivedRow{"completeBytesAsNumber", At::complete, set("acknowledged_bytes", "300010"),
                    Case::invalidManifest}),
    [](const auto& test) { return std::string(test.param.name); });

// Where the frame arrives at a sender: the answer to its offer, then the receiver's reports on
// the data session once every byte went.
enum class SentAt { response, progress, commit };

// Like ReceivedRow but with no replacement frame: every row here edits the honest one.
struct SentRow {
  const char* name;
  SentAt at;
  Edit edit;
  std::optional<Case> refusal;
};

// Runs as sender a against a scripted receiver.
class SentHeader : public ScriptedReceiverTest<::testing::TestWithParam<SentRow>> {};

TEST_P(SentHeader, IsRefusedWithItsCase) {
  const auto& row = GetParam();
  const fs::path file = folder / "file.bin";
  // The file holds 1000 bytes, so the honest progress and commit frames carry 1000, and the row
  // with 1001 lies one above the total.
  velmorine::testing::writeFile(file, velmorine::testing::patternBytes(1000, 7));
  world.run([&] { a.engine->offer(testing::prepared({file}), r.contact()); });
  world.settle();
  if (row.at == SentAt::response) {
    const auto honest = receiver.answerFrame(true);
    // The edited answer takes the place of the honest one; no earlier frame from the receiver is
    // needed.
    receiver.control(edited(honest, row.edit));
  } else {
    // Here the answer is honest, and the frame under test goes on the data session.
    receiver.answer(true);
    // An honest answer must leave the sender with no refusal, so any refusal after this belongs to
    // the edited frame.
    ASSERT_TRUE(a.refused.empty());
    const auto honest = row.at == SentAt::progress
                            ? receiver.frame("TRANSFER_PROGRESS", {{"bytes", 1000}})
                            : receiver.frame("TRANSFER_COMPLETE",
                                             {{"status", "receiver_committed"}, {"bytes", 1000}});
    ASSERT_TRUE(honest);
    receiver.onData(edited(*honest, row.edit));
  }
  using Refusals = std::vector<std::optional<Case>>;
  // Exactly one refusal with the row's case, or none for an honest row.
  EXPECT_EQ(a.refusedCases, row.refusal ? Refusals{row.refusal} : Refusals{});
}

// An accept must carry a token and no reason, and a response must name the offer's correlation_id.
// Progress and commit send acknowledged_bytes as a string that may not exceed the file's 1000
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, SentHeader,
    ::testing::Values(SentRow{"response", SentAt::response, {}, std::nullopt},
                      SentRow{"responseWithoutDecision", SentAt::response, drop("decision"),
                              Case::invalidManifest},
                      SentRow{"responseWithUnknownDecision", SentAt::response,
                              set("decision", "\"maybe\""), Case::invalidManifest},
                      SentRow{"acceptWithoutToken", SentAt::response, drop("transfer_token"),
                              Case::invalidManifest},
                      SentRow{"acceptWithReason", SentAt::response, add("reason", "\"x\""),
                              Case::invalidManifest},
                      SentRow{"responseToAnotherOffer", SentAt::response,
                              set("correlation_id", kOtherID), Case::invalidManifest},
                      SentRow{"progress", SentAt::progress, {}, std::nullopt},
                      SentRow{"progressBytesAsNumber", SentAt::progress,
                              set("acknowledged_bytes", "1000"), Case::invalidManifest},
                      SentRow{"progressAboveTheTotal", SentAt::progress,
                              set("acknowledged_bytes", "\"1001\""), Case::invalidManifest},
                      SentRow{"commit", SentAt::commit, {}, std::nullopt},
                      SentRow{"commitWithTheSendersStatus", SentAt::commit,
                              set("status", "\"sender_done\""), Case::invalidManifest},
                      SentRow{"commitWithoutBytes", SentAt::commit, drop("acknowledged_bytes"),
                              Case::invalidManifest},
                      SentRow{"commitTypedAsABegin", SentAt::commit, set("type", "\"FILE_BEGIN\""),
                              Case::invalidManifest}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
