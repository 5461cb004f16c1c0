/*
 * Validates and reads the store's JSON text and writes it back. Text is scanned for nesting depth,
 * parsed, checked for its schema number, then decoded strictly, with trust records cleaned of
 * values no announcement could carry. Errors from the JSON library are rethrown as the store's own
 * decoding or encoding errors.
 */
#include "Velmorine/store/store_document.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "Velmorine/store/local_store_error.h"
#include "native/protocol/discovery_announcement.h"

namespace velmorine::store {

namespace {

// As deep as the platform's own JSON reader goes; the store's records need five levels, and
// unknown keys may hold anything up to this.
constexpr std::size_t kMaximumNesting = 512;

}  // namespace

bool isAddressText(std::string_view text) {
  // An IPv6 address may name its interface after a '%'; both halves are short.
  constexpr std::size_t kLongest = INET6_ADDRSTRLEN + 16;
  // The length bound is checked before any copy is made; empty text is never an address.
  if (text.empty() || text.size() > kLongest) return false;
  const auto percent = text.find('%');
  // With no '%', substr(0, npos) keeps the whole text; for "fe80::1%eth0" the address is "fe80::1"
  // and the scope "eth0".
  const std::string address(text.substr(0, percent));
  if (percent != std::string_view::npos) {
    const auto scope = text.substr(percent + 1);
    // A '%' followed by nothing, or by any character other than a letter, digit, '-', '_' or '.',
    // fails.
    if (scope.empty() || !std::ranges::all_of(scope, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        })) {
      return false;
    }
  }
  // An in6_addr is large enough for either family, so one buffer serves both attempts.
  in6_addr bytes{};
  return ::inet_pton(AF_INET, address.c_str(), &bytes) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
}

bool isNamedPlatform(std::string_view platform) {
  // Tries every platform number from kPlatformWindows to kPlatformMacos inclusive, comparing each
  // one's name with the text.
  for (int32_t number = protocol::kPlatformWindows; number <= protocol::kPlatformMacos; ++number) {
    if (protocol::discovery_platform_name(number) == platform) return true;
  }
  return false;
}

// Each doubtful value is dropped rather than thrown on, so a record with one bad field still
// loads.
void RecordFields<TrustRecord>::afterReading(TrustRecord& record, const FieldReader&) {
  // A remembered name and platform: one that no announcement could carry is dropped, not
  // refused.
  if (record.displayName && !protocol::is_valid_display_name(*record.displayName)) {
    record.displayName.reset();
  }
  if (record.platform && !isNamedPlatform(*record.platform)) record.platform.reset();
  // A claim's key is a static key as any pinned one, 32 bytes.
  if (record.claim && record.claim->key.size() != 32) record.claim.reset();
  if (record.addresses) {
    auto& addresses = *record.addresses;
    std::erase_if(addresses, [](const std::string& text) { return !isAddressText(text); });
    // The newest entries are the last ones kept: if kAddresses were 4, six valid addresses would
    // lose the first two.
    if (addresses.size() > TrustRecord::kAddresses) {
      addresses.erase(addresses.begin(),
                      addresses.end() - static_cast<std::ptrdiff_t>(TrustRecord::kAddresses));
    }
    // An emptied list becomes no value, so writing leaves the key out.
    if (addresses.empty()) record.addresses.reset();
  }
  if (record.replacedKeys) {
    auto& replaced = *record.replacedKeys;
    // Replaced keys follow the same rule as addresses: wrong-length keys dropped, the oldest
    // beyond the limit cut, an empty list reset.
    std::erase_if(replaced, [](const ReplacedKey& entry) { return entry.key.size() != 32; });
    if (replaced.size() > TrustRecord::kReplacedKeys) {
      replaced.erase(replaced.begin(),
                     replaced.end() - static_cast<std::ptrdiff_t>(TrustRecord::kReplacedKeys));
    }
    if (replaced.empty()) record.replacedKeys.reset();
  }
}

OrderedJson encodeTrustRecord(const TrustRecord& record) { return encodeRecord(record); }
TrustRecord decodeTrustRecord(const FieldReader& object) {
  return decodeRecord<TrustRecord>(object);
}
OrderedJson encodeAudit(const SecurityAudit& entry) { return encodeRecord(entry); }
SecurityAudit decodeAudit(const FieldReader& object) { return decodeRecord<SecurityAudit>(object); }

Json parseStoreJson(std::string_view text) {
  // The nesting is measured on the text first: the parser's own callback for it costs more than
  // the rest of the reading.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Quotes and backslash escapes are tracked so brackets inside strings never count: the text
  // ["{"] reaches depth 1, not 2.
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaximumNesting) throw StoreDecodingError("document: nested too deeply");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw StoreDecodingError(std::string("document: ") + error.what());
  }
}

StoreHeader decodeStoreHeader(const Json& document) {
  return StoreHeader{FieldReader(document, "").integer("schema")};
}

StoreDocument decodeStoreDocument(const Json& json) {
  return decodeRecord<StoreDocument>(FieldReader(json, ""));
}

StoreDocument readStoreDocument(std::string_view text) {
  const Json json = parseStoreJson(text);
  const StoreHeader header = decodeStoreHeader(json);
  // The header is read before the strict full decode, so a newer document is reported as newer
  // before its fields are checked.
  if (header.schema > 1) throw LocalStoreError::newerSchema(header.schema);
  if (header.schema < 1) throw LocalStoreError::corrupt();
  return decodeStoreDocument(json);
}

std::string encodeStoreDocument(const StoreDocument& document) {
  try {
    return encodeRecordText(document);
  } catch (const OrderedJson::exception& error) {
    throw StoreEncodingError(std::string("document: ") + error.what());
  }
}

bool auditIsAppendOnly(const std::vector<SecurityAudit>& current,
                       const std::vector<SecurityAudit>& updated) {
  // The updated audit must begin with every current entry in order: [a,b] to [a,b,c] passes, [a,c]
  // or [a,c,d] fails; the size check keeps std::equal from reading past the end of updated.
  if (updated.size() < current.size()) return false;
  return std::equal(current.begin(), current.end(), updated.begin());
}

core::Uuid identifierFromBytes(std::span<const std::uint8_t, 16> bytes) {
  // The sixteen bytes are copied in order into the identifier's byte array.
  core::Uuid::Bytes value{};
  std::copy(bytes.begin(), bytes.end(), value.begin());
  return core::Uuid(value);
}

}  // namespace velmorine::store
