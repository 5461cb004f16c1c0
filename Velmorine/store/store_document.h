#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/receive_journal.h"
#include "Velmorine/store/record_fields.h"
#include "Velmorine/store/store_date.h"
#include "native/protocol/uuid.h"

namespace velmorine::store {

// The public half of the device identity; the secret stays in the keychain.
struct IdentityMetadata {
  core::Uuid id;
  Bytes publicKey;  // 32 bytes

  friend bool operator==(const IdentityMetadata&, const IdentityMetadata&) = default;
};

struct AppPreferences {
  std::string language = "system";
  std::string appearance = "system";
  bool networkEnabled = false;
  bool notificationsEnabled = false;
  // Replaced by the effective device name once a store opens.
  std::string displayName = "Velmorine";
  std::optional<DeviceNamePreferences> deviceNaming;
  std::optional<Bytes> destinationBookmark;

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

// Another device showed the contact's identifier with `key` while the contact went on proving
// its own: a note for the user, kept until dismissed. A record keeps the newest one only.
struct IdentifierClaim {
  Bytes key;
  Date when;

  friend bool operator==(const IdentifierClaim&, const IdentifierClaim&) = default;
};

// A key a contact was trusted with until the user trusted another key in its place.
struct ReplacedKey {
  Bytes key;
  Date until;

  friend bool operator==(const ReplacedKey&, const ReplacedKey&) = default;
};

// The trust kept for one peer contact and its pinned key.
struct TrustRecord {
  core::Uuid claimedID;  // the device identifier that the peer claimed
  Bytes publicKey;       // the pinned 32-byte static key
  bool manuallyVerified = false;
  bool blocked = false;
  // The name last announced by the device with this key, shown while the device is away.
  std::optional<std::string> displayName = std::nullopt;
  // The platform it last announced by name ("linux", "macos", ...), shown while it is away.
  std::optional<std::string> platform = std::nullopt;
  // When the device last authenticated with this key. Kept in memory at every session and
  // written only along with writes that happen anyway, so a session costs no write.
  std::optional<Date> lastSeen = std::nullopt;
  // Written by earlier versions when the user kept a later key of the device as a contact of its
  // own. Read and written back as it was, but it decides nothing: every contact keeps its key.
  std::optional<Date> retired = std::nullopt;
  std::optional<IdentifierClaim> claim = std::nullopt;
  // The addresses from which the device proved this key while it was the user's contact, the
  // newest last, at most kAddresses: its connections from them are answered at once, also after
  // a restart. Absent in records written before they were kept.
  std::optional<std::vector<std::string>> addresses = std::nullopt;
  static constexpr std::size_t kAddresses = 4;
  // The keys the contact was trusted with before, each until the user trusted another in its
  // place, the newest last, at most kReplacedKeys: such a key presenting itself again waits for
  // the user, whoever proves the key trusted now, and what came under a key no longer trusted is
  // told apart. Absent while the contact's key was never replaced.
  std::optional<std::vector<ReplacedKey>> replacedKeys = std::nullopt;
  static constexpr std::size_t kReplacedKeys = 4;

  // The same trust, whenever the device was seen last.
  friend bool operator==(const TrustRecord& a, const TrustRecord& b) {
    return a.claimedID == b.claimedID && a.publicKey == b.publicKey &&
           a.manuallyVerified == b.manuallyVerified && a.blocked == b.blocked &&
           a.displayName == b.displayName && a.platform == b.platform && a.retired == b.retired &&
           a.claim == b.claim && a.addresses == b.addresses && a.replacedKeys == b.replacedKeys;
  }
};

// One trust change; the audit is only ever appended to.
struct SecurityAudit {
  core::Uuid id;
  Date date;
  core::Uuid contactID;
  std::string action;  // "first-trust", "replace-trust", "separate-contact", "block", ...

  friend bool operator==(const SecurityAudit&, const SecurityAudit&) = default;
};

// One committed incoming transfer.
struct ReceiveIndexEntry {
  core::Uuid transferID;
  Bytes containerBookmark;
  Date committedAt;

  friend bool operator==(const ReceiveIndexEntry&, const ReceiveIndexEntry&) = default;
};

// An incoming transfer that is staged and not yet settled.
struct PendingReceive {
  ReceiveJournal journal;
  Bytes destinationBookmark;

  friend bool operator==(const PendingReceive&, const PendingReceive&) = default;
};

// The one document of the application store ("state-v1.json").
struct StoreDocument {
  std::int64_t schema = 1;
  std::optional<IdentityMetadata> identity;
  AppPreferences preferences;
  std::map<std::string, TrustRecord> trust;  // by contact identifier text, exact
  std::vector<SecurityAudit> audit;          // oldest first
  std::vector<ReceiveIndexEntry> received;   // in the order of recording
  // By the upper-case text of the transfer identifier.
  std::optional<std::map<std::string, PendingReceive>> pendingReceives;
  std::optional<std::set<std::string>> hiddenHistoricalPeers;  // contact identifier texts
  // Counts the journals folded into the document (trust_journal.h); what journals of earlier
  // versions name.
  std::optional<std::uint64_t> journalGeneration;
  // The document that the journal last folded in continued, as that journal names it: the journal
  // left behind when the process ended before removing it.
  std::optional<Bytes> foldedJournal;

  friend bool operator==(const StoreDocument&, const StoreDocument&) = default;
};

// Each record's fields, in the order they are written (record_fields.h).
template <>
struct RecordFields<IdentityMetadata> {
  static constexpr auto list = std::tuple{
      field<kind::Identifier>("id", &IdentityMetadata::id),
      field<kind::BytesText>("publicKey", &IdentityMetadata::publicKey),
  };
};

template <>
struct RecordFields<DeviceNamePreferences> {
  static constexpr auto list = std::tuple{
      field<kind::Text>("customName", &DeviceNamePreferences::customName),
      field<kind::Identifier>("fallbackID", &DeviceNamePreferences::fallbackID),
      field<kind::Boolean>("hintDismissed", &DeviceNamePreferences::hintDismissed),
  };
};

template <>
struct RecordFields<AppPreferences> {
  static constexpr auto list = std::tuple{
      field<kind::Text>("language", &AppPreferences::language),
      field<kind::Text>("appearance", &AppPreferences::appearance),
      field<kind::Boolean>("networkEnabled", &AppPreferences::networkEnabled),
      field<kind::Boolean>("notificationsEnabled", &AppPreferences::notificationsEnabled),
      field<kind::Text>("displayName", &AppPreferences::displayName),
      field<kind::Object<DeviceNamePreferences>>("deviceNaming", &AppPreferences::deviceNaming),
      field<kind::BytesText>("destinationBookmark", &AppPreferences::destinationBookmark),
  };
};

template <>
struct RecordFields<IdentifierClaim> {
  static constexpr auto list = std::tuple{
      field<kind::BytesText>("key", &IdentifierClaim::key),
      field<kind::Time>("when", &IdentifierClaim::when),
  };
};

template <>
struct RecordFields<ReplacedKey> {
  static constexpr auto list = std::tuple{
      field<kind::BytesText>("key", &ReplacedKey::key),
      field<kind::Time>("until", &ReplacedKey::until),
  };
};

template <>
struct RecordFields<TrustRecord> {
  static constexpr auto list = std::tuple{
      field<kind::Identifier>("claimedID", &TrustRecord::claimedID),
      field<kind::BytesText>("publicKey", &TrustRecord::publicKey),
      field<kind::Boolean>("manuallyVerified", &TrustRecord::manuallyVerified),
      field<kind::Boolean>("blocked", &TrustRecord::blocked),
      field<kind::Text>("displayName", &TrustRecord::displayName),
      field<kind::Text>("platform", &TrustRecord::platform),
      field<kind::Time>("lastSeen", &TrustRecord::lastSeen),
      field<kind::Time>("retired", &TrustRecord::retired),
      field<kind::Object<IdentifierClaim>>("claim", &TrustRecord::claim),
      field<kind::ListOf<kind::Text>>("addresses", &TrustRecord::addresses),
      field<kind::ListOf<kind::Object<ReplacedKey>>>("replacedKeys", &TrustRecord::replacedKeys),
  };
  // Drops a remembered name that no announcement could carry, a platform it names none, a
  // claim whose key is no key, addresses that are no IP address or past the newest kAddresses,
  // and replaced keys that are no key or past the newest kReplacedKeys.
  static void afterReading(TrustRecord& record, const FieldReader& object);
};

template <>
struct RecordFields<SecurityAudit> {
  static constexpr auto list = std::tuple{
      field<kind::Identifier>("id", &SecurityAudit::id),
      field<kind::Time>("date", &SecurityAudit::date),
      field<kind::Identifier>("contactID", &SecurityAudit::contactID),
      field<kind::Text>("action", &SecurityAudit::action),
  };
};

template <>
struct RecordFields<ReceiveIndexEntry> {
  static constexpr auto list = std::tuple{
      field<kind::Identifier>("transferID", &ReceiveIndexEntry::transferID),
      field<kind::BytesText>("containerBookmark", &ReceiveIndexEntry::containerBookmark),
      field<kind::Time>("committedAt", &ReceiveIndexEntry::committedAt),
  };
};

template <>
struct RecordFields<PendingReceive> {
  static constexpr auto list = std::tuple{
      field<kind::Object<ReceiveJournal>>("journal", &PendingReceive::journal),
      field<kind::BytesText>("destinationBookmark", &PendingReceive::destinationBookmark),
  };
};

template <>
struct RecordFields<StoreDocument> {
  static constexpr auto list = std::tuple{
      field<kind::Integer>("schema", &StoreDocument::schema),
      field<kind::Object<IdentityMetadata>>("identity", &StoreDocument::identity),
      field<kind::Object<AppPreferences>>("preferences", &StoreDocument::preferences),
      field<kind::MapOf<kind::Object<TrustRecord>>>("trust", &StoreDocument::trust),
      field<kind::ListOf<kind::Object<SecurityAudit>>>("audit", &StoreDocument::audit),
      field<kind::ListOf<kind::Object<ReceiveIndexEntry>>>("received", &StoreDocument::received),
      field<kind::MapOf<kind::Object<PendingReceive>>>("pendingReceives",
                                                       &StoreDocument::pendingReceives),
      field<kind::TextSet>("hiddenHistoricalPeers", &StoreDocument::hiddenHistoricalPeers),
      field<kind::Unsigned>("journalGeneration", &StoreDocument::journalGeneration),
      field<kind::BytesText>("foldedJournal", &StoreDocument::foldedJournal),
  };
};

// The one field read before anything else, so that a newer layout is never half read.
struct StoreHeader {
  std::int64_t schema = 0;
};

// Parses the document's JSON text, refusing nesting deeper than any store document has.
// Throws StoreDecodingError.
Json parseStoreJson(std::string_view text);

StoreHeader decodeStoreHeader(const Json& document);
// Decodes every record, key by key; the first missing or wrong value throws StoreDecodingError.
StoreDocument decodeStoreDocument(const Json& document);

// Reads the text of a document file: the header first, refusing a newer schema
// (LocalStoreError::newerSchema) or one below 1 (LocalStoreError::corrupt) before any other key
// is looked at, then the whole document (StoreDecodingError).
StoreDocument readStoreDocument(std::string_view text);

// The compact JSON text, keys in field order, absent optional fields left out.
// Throws StoreEncodingError.
std::string encodeStoreDocument(const StoreDocument& document);

// A platform a device names in its announcement; "unknown" and other words are not kept.
bool isNamedPlatform(std::string_view platform);
// An IPv4 or IPv6 address as a connection prints it (an IPv6 one perhaps with its interface).
bool isAddressText(std::string_view text);

// One trust record or audit entry as the document and its journal write them.
OrderedJson encodeTrustRecord(const TrustRecord& record);
TrustRecord decodeTrustRecord(const FieldReader& object);
OrderedJson encodeAudit(const SecurityAudit& entry);
SecurityAudit decodeAudit(const FieldReader& object);

// True when `updated` begins with every entry of `current`, in order.
bool auditIsAppendOnly(const std::vector<SecurityAudit>& current,
                       const std::vector<SecurityAudit>& updated);

// The identifier whose 16 bytes, in the order of its text, are `bytes`.
core::Uuid identifierFromBytes(std::span<const std::uint8_t, 16> bytes);

}  // namespace velmorine::store
