/*
 * Tests how the store's JSON document is read into a StoreDocument and written back by
 * encodeStoreDocument. A default document and a full document must each round-trip to the exact
 * same text, which pins down the writer's key order, its letter case and its number formatting.
 * Malformed required values fail with one of three separate outcomes, while some unusable optional
 * values are quietly dropped. Further tests cover text that is not JSON, precise dates, values
 * that cannot be encoded, equality rules, auditIsAppendOnly, and the byte order of
 * identifierFromBytes.
 */
#include "Velmorine/store/store_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <variant>

#include "Velmorine/store/local_store_error.h"

namespace velmorine::store {
namespace {

using core::Uuid;

// Dereferences the parse result unchecked, so it is only given well-formed identifier text.
Uuid documentId(std::string_view text) { return *Uuid::parse(text); }

// Returns 32 bytes counting up from first, e.g. first = 9 gives 9, 10, ..., 40. The uint8_t cast
// wraps any value above 255.
Bytes document_key_bytes(std::uint8_t first) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// A document with every field present, in the form the store writes it.
constexpr std::string_view kFullDocument =
    R"({"schema":1,"identity":{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",)"
    R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},)"
    R"("preferences":{"language":"ja","appearance":"dark","networkEnabled":true,)"
    R"("notificationsEnabled":true,"displayName":"Studio \"A\"/Ünïcode",)"
    R"("deviceNaming":{"customName":"Studio","fallbackID":"3F2A9C00-0000-4000-8000-000000000001",)"
    R"("hintDismissed":true},"destinationBookmark":"Ym9va21hcms="},)"
    R"("trust":{"1b4e28ba-2fa1-11d2-883f-0016d3cca427":{"claimedID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)"
    R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","manuallyVerified":true,"blocked":false}},)"
    R"("audit":[{"id":"00000000-0000-4000-8000-0000000000AA","date":700000000.123456,)"
    R"("contactID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","action":"first-trust"}],)"
    R"("received":[{"transferID":"00000000-0000-4000-8000-0000000000BB",)"
    R"("containerBookmark":"Y29udGFpbmVy","committedAt":-0.5}],)"
    R"("pendingReceives":{"00000000-0000-4000-8000-0000000000CC":{"journal":{"schema":1,)"
    R"("transferID":"00000000-0000-4000-8000-0000000000CC","stageName":"stage","finalName":"final",)"
    R"("rootDevice":2049,"rootVolumeUUID":"vol","rootInode":11,"stageInode":12,"payloadInode":18446744073709551615},)"
    R"("destinationBookmark":"ZGVzdA=="}},"hiddenHistoricalPeers":["a","b"]})";

// The exact text of a default-constructed document. Unset optional keys are left out entirely
// rather than written as null.
constexpr std::string_view kDefaultDocument =
    R"({"schema":1,"preferences":{"language":"system","appearance":"system",)"
    R"("networkEnabled":false,"notificationsEnabled":false,"displayName":"Velmorine"},)"
    R"("trust":{},"audit":[],"received":[]})";

// Checks both directions: encoding the default document gives this text, and reading this text
// gives the default document.
TEST(StoreDocument, DefaultDocumentIsWrittenWithoutOptionalKeys) {
  EXPECT_EQ(encodeStoreDocument(StoreDocument{}), kDefaultDocument);
  EXPECT_EQ(readStoreDocument(kDefaultDocument), StoreDocument{});
}

// Reads every field and checks a sample of them, then requires a byte-for-byte rewrite. That
// rewrite shows that identifier values are written in upper case while trust map keys keep their
// lower case, and that the largest 64-bit inode and the negative fractional date survive exactly.
TEST(StoreDocument, FullDocumentReadsAndIsWrittenBackIdentically) {
  const StoreDocument document = readStoreDocument(kFullDocument);
  ASSERT_TRUE(document.identity);
  EXPECT_EQ(document.identity->id, documentId("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  EXPECT_EQ(document.identity->publicKey, document_key_bytes(0));
  EXPECT_EQ(document.preferences.displayName, "Studio \"A\"/Ünïcode");
  EXPECT_EQ(document.preferences.destinationBookmark,
            Bytes({'b', 'o', 'o', 'k', 'm', 'a', 'r', 'k'}));
  const auto& record = document.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(record.claimedID, documentId("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
  EXPECT_TRUE(record.manuallyVerified);
  EXPECT_EQ(document.audit.at(0).date, Date{700000000.123456});
  EXPECT_EQ(document.received.at(0).committedAt, Date{-0.5});
  EXPECT_EQ(
      document.pendingReceives->at("00000000-0000-4000-8000-0000000000CC").journal.payloadInode,
      18446744073709551615u);
  EXPECT_EQ(document.hiddenHistoricalPeers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(encodeStoreDocument(document), kFullDocument);
}

TEST(StoreDocument, WrittenDocumentReadsBackEqual) {
  StoreDocument document;
  // Uses random identities and keys. The two booleans follow i % 2 and i % 3, which covers all
  // four combinations, and every fifth record gets a displayName.
  document.identity = IdentityMetadata{Uuid::random(), document_key_bytes(9)};
  document.preferences.deviceNaming = DeviceNamePreferences{std::nullopt, Uuid::random(), false};
  for (int i = 0; i < 50; ++i) {
    const Uuid contact = Uuid::random();
    document.trust[contact.to_string()] = TrustRecord{
        contact, document_key_bytes(static_cast<std::uint8_t>(i)), i % 2 == 0, i % 3 == 0};
    if (i % 5 == 0) document.trust[contact.to_string()].displayName = "Peer " + std::to_string(i);
    document.audit.push_back(SecurityAudit{Uuid::random(), Date{i * 1.1 - 3}, contact, "block"});
  }
  // Sets an empty map and an empty set, which must read back as present and empty, not as absent.
  document.pendingReceives.emplace();
  document.hiddenHistoricalPeers = std::set<std::string>{};
  const StoreDocument read = readStoreDocument(encodeStoreDocument(document));
  EXPECT_EQ(read, document);
  // Present but empty optional collections stay present.
  EXPECT_TRUE(read.pendingReceives && read.pendingReceives->empty());
  EXPECT_TRUE(read.hiddenHistoricalPeers && read.hiddenHistoricalPeers->empty());
}

// What reading a variant of the full document gives.
struct Outcome {
  // read means success. decodingError is a StoreDecodingError. newerSchema and corrupt are the two
  // LocalStoreError cases the test expects.
  enum Kind { read, decodingError, newerSchema, corrupt } kind;
  // Holds the schema carried by a newerSchema error and stays 0 for every other outcome, so
  // expected values can leave it unset.
  std::int64_t schema = 0;
};

struct ReadCase {
  const char* name;
  std::function<void(Json&)> change;  // applied to the parsed full document
  Outcome expected;
  // Runs only when reading succeeded, on the document that was read.
  std::function<void(const StoreDocument&)> check = nullptr;
};

// Turns the thrown error into an Outcome so table cases can be compared. A LocalStoreError of any
// other case is rethrown and fails the test. read is written only on success.
Outcome outcome_of(const std::string& text, StoreDocument* read) {
  try {
    *read = readStoreDocument(text);
    return {Outcome::read};
  } catch (const StoreDecodingError&) {
    return {Outcome::decodingError};
  } catch (const LocalStoreError& error) {
    if (error.errorCase() == LocalStoreError::Case::newerSchema) {
      return {Outcome::newerSchema, error.payload()};
    }
    if (error.errorCase() == LocalStoreError::Case::corrupt) return {Outcome::corrupt};
    throw;
  }
}

// Each case edits a freshly parsed full document, so exactly one thing differs from text that is
// known to read.
TEST(StoreDocument, ReadingIsStrictAboutEveryRequiredKey) {
  const auto set = [](std::string pointer, Json value) {
    return [pointer, value](Json& document) { document[Json::json_pointer(pointer)] = value; };
  };
  const auto erase = [](std::string parent, std::string key) {
    return [parent, key](Json& document) { document[Json::json_pointer(parent)].erase(key); };
  };
  const std::string trust = "/trust/1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  // For the schema cases: 2 and 7.0 report newerSchema with that number, 0 and -1 are corrupt, and
  // 1.0 reads. Text, a fraction, a value too large for a signed 64-bit integer, a missing schema
  // and a null schema are decoding errors.
  const std::vector<ReadCase> cases = {
      {"newer schema alone",
       [](Json& d) {
         // Nothing but the schema remains, yet the result is newerSchema rather than a missing-key
         // error, so the schema is judged before any other required key.
         d = Json{{"schema", 2}};
       },
       {Outcome::newerSchema, 2}},
      {"newer schema with fraction zero", set("/schema", 7.0), {Outcome::newerSchema, 7}},
      {"schema 0", set("/schema", 0), {Outcome::corrupt}},
      {"schema -1", set("/schema", -1), {Outcome::corrupt}},
      {"schema as text", set("/schema", "1"), {Outcome::decodingError}},
      {"schema with fraction", set("/schema", 1.5), {Outcome::decodingError}},
      {"schema beyond 64 bits", set("/schema", 18446744073709551615u), {Outcome::decodingError}},
      {"schema missing", erase("", "schema"), {Outcome::decodingError}},
      {"schema null", set("/schema", nullptr), {Outcome::decodingError}},
      {"schema 1.0 reads", set("/schema", 1.0), {Outcome::read}},
      {"not an object", [](Json& d) { d = Json::array({1}); }, {Outcome::decodingError}},
      {"preferences missing", erase("", "preferences"), {Outcome::decodingError}},
      {"networkEnabled missing", erase("/preferences", "networkEnabled"), {Outcome::decodingError}},
      {"networkEnabled null",
       set("/preferences/networkEnabled", nullptr),
       {Outcome::decodingError}},
      {"networkEnabled as number", set("/preferences/networkEnabled", 1), {Outcome::decodingError}},
      {"hintDismissed missing",
       erase("/preferences/deviceNaming", "hintDismissed"),
       {Outcome::decodingError}},
      {"fallbackID bad text",
       set("/preferences/deviceNaming/fallbackID", "3F2A9C00-0000-4000-8000"),
       {Outcome::decodingError}},
      {"bookmark not Base64",
       set("/preferences/destinationBookmark", "Ym9v*21hcms="),
       {Outcome::decodingError}},
      {"claimedID with braces",
       set(trust + "/claimedID", "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"),
       {Outcome::decodingError}},
      {"trust key missing blocked", erase(trust, "blocked"), {Outcome::decodingError}},
      {"remembered peer name reads and is written back",
       set(trust + "/displayName", "Studio \u00c4"),
       {Outcome::read},
       [](const StoreDocument& d) {
         // The value holds a non-ASCII character, and it must survive both reading and a full
         // rewrite.
         const auto& record = d.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
         EXPECT_EQ(record.displayName, "Studio \u00c4");
         EXPECT_EQ(readStoreDocument(encodeStoreDocument(d)), d);
       }},
      {"peer name as number", set(trust + "/displayName", 5), {Outcome::decodingError}},
      {"remembered platform reads and is written back",
       set(trust + "/platform", "android"),
       {Outcome::read},
       [](const StoreDocument& d) {
         const auto& record = d.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
         EXPECT_EQ(record.platform, "android");
         // Checks that the written key is literally "platform", not only that reading it back
         // succeeds.
         EXPECT_NE(encodeStoreDocument(d).find(R"("platform":"android")"), std::string::npos);
         EXPECT_EQ(readStoreDocument(encodeStoreDocument(d)), d);
       }},
      {"platform as number", set(trust + "/platform", 2), {Outcome::decodingError}},
      {"retirement reads and is written back",
       set(trust + "/retired", 700000001.5),
       {Outcome::read},
       [](const StoreDocument& d) {
         const auto& record = d.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
         EXPECT_EQ(record.retired, Date{700000001.5});
         // The retirement date is written as a plain number with its fraction.
         EXPECT_NE(encodeStoreDocument(d).find(R"("retired":700000001.5)"), std::string::npos);
         EXPECT_EQ(readStoreDocument(encodeStoreDocument(d)), d);
       }},
      {"retirement as text", set(trust + "/retired", "yes"), {Outcome::decodingError}},
      {"claim of the identifier reads and is written back",
       set(trust + "/claim", Json{{"key", std::string(43, 'A') + "="}, {"when", 700000002.5}}),
       {Outcome::read},
       [](const StoreDocument& d) {
         const auto& record = d.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
         ASSERT_TRUE(record.claim);
         // The test expects 32 zero bytes decoded from that Base64 text.
         EXPECT_EQ(record.claim->key, Bytes(32, 0));
         EXPECT_EQ(record.claim->when, Date{700000002.5});
         EXPECT_EQ(readStoreDocument(encodeStoreDocument(d)), d);
       }},
      {"claim with a key of another length is dropped",
       set(trust + "/claim", Json{{"key", "AAAA"}, {"when", 700000002.5}}),
       {Outcome::read},
       [](const StoreDocument& d) {
         // A claim key of the wrong length drops the claim without failing the read. A claim
         // missing its time, in the next case, does fail the read.
         EXPECT_FALSE(d.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427").claim);
       }},
      {"claim without its time",
       set(trust + "/claim", Json{{"key", "AAAA"}}),
       {Outcome::decodingError}},
      {"trust value not an object", set(trust, "x"), {Outcome::decodingError}},
      {"trust as array", set("/trust", Json::array()), {Outcome::decodingError}},
      {"audit date as text", set("/audit/0/date", "2001-01-01"), {Outcome::decodingError}},
      {"audit action missing", erase("/audit/0", "action"), {Outcome::decodingError}},
      {"received not an array", set("/received", Json::object()), {Outcome::decodingError}},
      {"journal missing a key",
       erase("/pendingReceives/00000000-0000-4000-8000-0000000000CC/journal", "stageInode"),
       {Outcome::decodingError}},
      {"negative inode",
       set("/pendingReceives/00000000-0000-4000-8000-0000000000CC/journal/rootInode", -1),
       {Outcome::decodingError}},
      {"hidden peer not text",
       set("/hiddenHistoricalPeers", Json::array({"a", 1})),
       {Outcome::decodingError}},
      {"identity without publicKey", erase("/identity", "publicKey"), {Outcome::decodingError}},
      {"optional keys missing",
       [](Json& d) {
         // Removes every optional key at once, including the two nested in preferences.
         d.erase("identity");
         d.erase("pendingReceives");
         d.erase("hiddenHistoricalPeers");
         d["preferences"].erase("deviceNaming");
         d["preferences"].erase("destinationBookmark");
       },
       {Outcome::read},
       [](const StoreDocument& d) {
         EXPECT_FALSE(d.identity || d.pendingReceives || d.hiddenHistoricalPeers ||
                      d.preferences.deviceNaming || d.preferences.destinationBookmark);
         // Absent optionals must not be written at all, so the key names are searched for in the
         // written text.
         const std::string written = encodeStoreDocument(d);
         for (const char* key : {"identity", "pendingReceives", "hiddenHistoricalPeers",
                                 "deviceNaming", "destinationBookmark"}) {
           EXPECT_EQ(written.find(key), std::string::npos) << key;
         }
       }},
      {"optional keys null read as absent",
       [](Json& d) {
         // Null counts as absent for these optional values. Only customName is nulled, so
         // deviceNaming itself stays present.
         d["identity"] = nullptr;
         d["hiddenHistoricalPeers"] = nullptr;
         d["preferences"]["deviceNaming"]["customName"] = nullptr;
       },
       {Outcome::read},
       [](const StoreDocument& d) {
         EXPECT_FALSE(d.identity || d.hiddenHistoricalPeers);
         // deviceNaming can be dereferenced because only its customName was nulled.
         EXPECT_FALSE(d.preferences.deviceNaming->customName);
       }},
      // A remembered name is no reason to refuse the document: one that no announcement could
      // carry is left out.
      {"peer names no announcement could carry are dropped",
       [](Json& d) {
         // Copies the existing record under four new contact keys with these names: empty, one
         // containing a control byte, 513 characters and 129 characters. The loop after reading
         // checks every record, including the original, which has no name.
         const Json record = d["trust"]["1b4e28ba-2fa1-11d2-883f-0016d3cca427"];
         int index = 0;
         for (const std::string& name : {std::string(), std::string("a\x01b"),
                                         std::string(513, 'x'), std::string(129, 'x')}) {
           Json renamed = record;
           renamed["displayName"] = name;
           d["trust"]["contact-" + std::to_string(index++)] = renamed;
         }
       },
       {Outcome::read},
       [](const StoreDocument& d) {
         for (const auto& [contact, record] : d.trust) {
           EXPECT_FALSE(record.displayName) << contact;
         }
       }},
      // Nor is a remembered platform: one that names none is left out.
      {"platforms that name none are dropped",
       [](Json& d) {
         // Drops an unknown name, an empty string, a wrong letter case, an unrecognized platform
         // and trailing whitespace, without failing the read.
         const Json record = d["trust"]["1b4e28ba-2fa1-11d2-883f-0016d3cca427"];
         int index = 0;
         for (const char* platform : {"unknown", "", "Linux", "beos", "linux "}) {
           Json other = record;
           other["platform"] = platform;
           d["trust"]["contact-" + std::to_string(index++)] = other;
         }
       },
       {Outcome::read},
       [](const StoreDocument& d) {
         for (const auto& [contact, record] : d.trust) {
           EXPECT_FALSE(record.platform) << contact;
         }
       }},
      {"empty public key decodes",
       set("/identity/publicKey", ""),
       {Outcome::read},
       [](const StoreDocument& d) { EXPECT_TRUE(d.identity->publicKey.empty()); }},
      {"lower-case identifiers read and are written in upper case",
       set("/identity/id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
       {Outcome::read},
       [](const StoreDocument& d) {
         // The identifier was given in lower case but must come out in upper case.
         EXPECT_NE(encodeStoreDocument(d).find("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                   std::string::npos);
       }},
      {"upper-case trust key is kept as written",
       [](Json& d) { d["trust"]["ABC"] = d["trust"]["1b4e28ba-2fa1-11d2-883f-0016d3cca427"]; },
       {Outcome::read},
       [](const StoreDocument& d) {
         // Trust map keys are not normalized: "ABC" stays a separate entry beside the lower-case
         // key and is written back as given.
         EXPECT_EQ(d.trust.size(), 2u);
         EXPECT_NE(encodeStoreDocument(d).find("\"ABC\":"), std::string::npos);
       }},
      {"date 0 is the reference date",
       set("/audit/0/date", 0),
       {Outcome::read},
       [](const StoreDocument& d) {
         // A stored date of 0 means 2001-01-01.
         EXPECT_EQ(d.audit[0].date.systemTime(),
                   std::chrono::sys_days{std::chrono::year{2001} / 1 / 1});
       }},
      {"unknown keys are ignored and not written back",
       [](Json& d) {
         // Unknown keys at the top level and inside a record are both dropped, so the output
         // equals the unmodified full document.
         d["future"] = Json{{"deep", Json::array({1, 2, Json::object()})}};
         d["trust"]["1b4e28ba-2fa1-11d2-883f-0016d3cca427"]["note"] = "x";
       },
       {Outcome::read},
       [](const StoreDocument& d) { EXPECT_EQ(encodeStoreDocument(d), kFullDocument); }},
      {"nesting beyond the limit",
       [](Json& d) {
         // 600 levels of nested arrays fail the read even though they sit under an unknown key
         // that would otherwise be ignored.
         Json deep = Json::array();
         for (int i = 0; i < 600; ++i) deep = Json::array({deep});
         d["future"] = deep;
       },
       {Outcome::decodingError}},
  };
  // The document is parsed afresh each iteration so one case's edits never carry into the next.
  for (const auto& test : cases) {
    Json document = Json::parse(kFullDocument);
    test.change(document);
    StoreDocument read;
    const Outcome outcome = outcome_of(document.dump(), &read);
    EXPECT_EQ(outcome.kind, test.expected.kind) << test.name;
    // The schema is compared for every outcome, and expected values of 0 confirm that no stray
    // schema is reported.
    EXPECT_EQ(outcome.schema, test.expected.schema) << test.name;
    if (outcome.kind == Outcome::read && test.check) test.check(read);
  }
}

// The inputs are an empty string, an unclosed object, a trailing comma, text after the value,
// bytes that are not valid UTF-8, and an overlong UTF-8 encoding inside a string. Each must be a
// decoding error and not another failure.
TEST(StoreDocument, TextThatIsNotJsonIsADecodingError) {
  for (const std::string_view text :
       {"", "{", "{\"schema\":1,}", "{\"schema\":1} trailing", "\xff\xfe{}",
        "{\"schema\":1,\"preferences\":{\"language\":\"\xc0\x80\"}}"}) {
    StoreDocument read;
    EXPECT_EQ(outcome_of(std::string(text), &read).kind, Outcome::decodingError) << text;
  }
}

TEST(StoreDocument, FractionsOfASecondSurviveWriting) {
  // Covers a tiny fraction, a negative value with microseconds, more digits than a double holds,
  // and a whole number. Each must read back as exactly the same double.
  for (const double seconds : {0.1, 1e-9, -978307200.000001, 812345678.987654321, 5.0}) {
    StoreDocument document;
    document.received.push_back({Uuid::random(), {}, Date{seconds}});
    EXPECT_EQ(readStoreDocument(encodeStoreDocument(document))
                  .received[0]
                  .committedAt.timeIntervalSinceReferenceDate,
              seconds);
  }
}

TEST(StoreDocument, ValuesThatCannotBeWrittenAreEncodingErrors) {
  StoreDocument bad_text;
  // A lone UTF-8 lead byte cannot be written as JSON text.
  bad_text.preferences.displayName = "\xc3";
  EXPECT_THROW(encodeStoreDocument(bad_text), StoreEncodingError);
  StoreDocument bad_date;
  // NaN has no JSON number form, so encoding the date fails.
  bad_date.audit.push_back({Uuid::random(), Date{NAN}, Uuid::random(), "block"});
  EXPECT_THROW(encodeStoreDocument(bad_date), StoreEncodingError);
}

TEST(StoreDocument, EqualityIgnoresOrderOfMapsAndSetsButNotOfLists) {
  const StoreDocument document = readStoreDocument(kFullDocument);
  Json reordered = Json::parse(kFullDocument);
  // Reordering the hidden peers and repeating one still compares equal, because they read into a
  // set.
  reordered["hiddenHistoricalPeers"] = Json::array({"b", "a", "b"});
  EXPECT_EQ(readStoreDocument(reordered.dump()), document);
  StoreDocument other = document;
  // Audit is a list, so appending an entry and changing the first one makes the documents unequal.
  other.audit.push_back(other.audit[0]);
  other.audit.front().action = "block";
  EXPECT_NE(other, document);
  other = document;
  // Clearing an optional field nested deep inside a pending receive also breaks equality.
  other.pendingReceives->begin()->second.journal.rootVolumeUUID.reset();
  EXPECT_NE(other, document);
}

TEST(AuditIsAppendOnly, OnlyAPrefixPasses) {
  const SecurityAudit a{documentId("00000000-0000-4000-8000-00000000000a"), Date{1},
                        documentId("00000000-0000-4000-8000-0000000000c1"), "block"};
  SecurityAudit b = a;
  b.id = documentId("00000000-0000-4000-8000-00000000000b");
  SecurityAudit a_later = a;
  a_later.date = Date{2};
  SecurityAudit a_other_action = a;
  a_other_action.action = "unblock";
  struct Case {
    std::vector<SecurityAudit> current, updated;
    bool expected;
  };
  // True only when updated starts with every entry of current unchanged. For example, {a, b} to
  // {a} is false because an entry was dropped, {a} to {a_later} is false because a date changed,
  // and {} to {a, b} is true.
  const std::vector<Case> cases = {
      {{}, {}, true},          {{}, {a, b}, true},
      {{a}, {a}, true},        {{a}, {a, b}, true},
      {{a, b}, {a}, false},    {{a, b}, {b, a}, false},
      {{a}, {a_later}, false}, {{a}, {a_other_action, b}, false},
      {{a}, {}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(auditIsAppendOnly(cases[i].current, cases[i].updated), cases[i].expected) << i;
  }
}

// Bytes map to hex in text order, so the first byte 0x3f gives the first two digits and the last
// byte 0xff gives the last two, with to_string giving lower case.
TEST(IdentifierFromBytes, KeepsTheOrderOfTheText) {
  const std::array<std::uint8_t, 16> bytes = {0x3f, 0x2a, 0x9c, 0, 1, 2,  3,  4,
                                              5,    6,    7,    8, 9, 10, 11, 0xff};
  EXPECT_EQ(identifierFromBytes(bytes).to_string(), "3f2a9c00-0102-0304-0506-0708090a0bff");
}

}  // namespace
}  // namespace velmorine::store
