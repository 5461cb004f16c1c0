/*
 * Decodes store document JSON into typed values and encodes dates, identifiers and bytes back.
 * FieldReader wraps one JSON object with its dotted path. Each accessor finds a key, rejects a
 * missing or null value for required fields, and hands the value to a free read function. That
 * function checks the value's kind and, through failAt, throws StoreDecodingError naming the path.
 * Optional accessors return nothing for a missing or null key but still fail on a value of the
 * wrong kind.
 */
#include "Velmorine/store/document_fields.h"

#include <cmath>
#include <limits>

#include "Velmorine/store/base64.h"

namespace velmorine::store {

namespace {

// Integers may be written with a fraction of zero ("1.0"), as other encoders do; any other
// fraction, and a value outside signed 64 bits, is refused.
std::int64_t integer_value(const Json& value, const std::string& path) {
  // Unsigned numbers are left to the next branch, which checks them against the int64 limit.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // For example, 9223372036854775807 passes, while 9223372036854775808 (2^63) is refused.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      failAt(path, "integer out of range");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
        number < 0x1p63) {
      return static_cast<std::int64_t>(number);
    }
    failAt(path, "number is not a whole signed 64-bit integer");
  }
  // failAt always throws, so no path falls off the end without a value.
  failAt(path, "expected an integer");
}

}  // namespace

void failAt(const std::string& path, std::string_view problem) {
  // For example, path "a.b" with "expected a string" throws "a.b: expected a string".
  throw StoreDecodingError(path + ": " + std::string(problem));
}

FieldReader::FieldReader(const Json& value, std::string path)
    : value_(value), path_(std::move(path)) {
  // An empty path stands for the root, so a root that is not an object reads "document: expected
  // an object".
  if (!value_.is_object()) failAt(path_.empty() ? "document" : path_, "expected an object");
}

std::string FieldReader::pathOf(std::string_view key) const {
  // Path "a" with key "b" gives "a.b"; at the root, the key stands alone.
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void FieldReader::fail(std::string_view key, std::string_view problem) const {
  failAt(pathOf(key), problem);
}

const Json& FieldReader::requiredValue(std::string_view key) const {
  const auto found = value_.find(key);
  // fail throws, so the dereference below only runs for a present, non-null value.
  if (found == value_.end()) fail(key, "missing");
  if (found->is_null()) fail(key, "null");
  return *found;
}

const Json* FieldReader::optionalValue(std::string_view key) const {
  const auto found = value_.find(key);
  // Null counts as absent, so {"k": null} reads like a missing key.
  if (found == value_.end() || found->is_null()) return nullptr;
  return &*found;
}

std::int64_t FieldReader::integer(std::string_view key) const {
  return readInteger(requiredValue(key), pathOf(key));
}

std::uint64_t FieldReader::unsignedInteger(std::string_view key) const {
  return readUnsigned(requiredValue(key), pathOf(key));
}

bool FieldReader::boolean(std::string_view key) const {
  return readBoolean(requiredValue(key), pathOf(key));
}

std::string FieldReader::text(std::string_view key) const {
  return readText(requiredValue(key), pathOf(key));
}

core::Uuid FieldReader::identifier(std::string_view key) const {
  return readIdentifier(requiredValue(key), pathOf(key));
}

Bytes FieldReader::bytes(std::string_view key) const {
  return readBytes(requiredValue(key), pathOf(key));
}

Date FieldReader::date(std::string_view key) const {
  return readDate(requiredValue(key), pathOf(key));
}

FieldReader FieldReader::object(std::string_view key) const {
  return FieldReader(requiredValue(key), pathOf(key));
}

const Json& FieldReader::array(std::string_view key) const {
  const auto& value = requiredValue(key);
  if (!value.is_array()) fail(key, "expected an array");
  return value;
}

std::set<std::string> FieldReader::textSet(std::string_view key) const {
  return readTextSet(requiredValue(key), pathOf(key));
}

namespace {

// Reads an optional key with the reader of its kind.
template <typename Read>
auto optionalOf(const FieldReader& reader, std::string_view key, Read read)
    -> std::optional<decltype(read(std::declval<const Json&>(), std::string()))> {
  const Json* value = reader.optionalValue(key);
  if (value == nullptr) return std::nullopt;
  // The path is built only when the key is present, for the read function's message.
  return read(*value, reader.pathOf(key));
}

}  // namespace

std::optional<std::uint64_t> FieldReader::optionalUnsigned(std::string_view key) const {
  return optionalOf(*this, key, readUnsigned);
}

std::optional<bool> FieldReader::optionalBoolean(std::string_view key) const {
  return optionalOf(*this, key, readBoolean);
}

std::optional<std::string> FieldReader::optionalText(std::string_view key) const {
  return optionalOf(*this, key, readText);
}

std::optional<Bytes> FieldReader::optionalBytes(std::string_view key) const {
  return optionalOf(*this, key, readBytes);
}

std::optional<Date> FieldReader::optionalDate(std::string_view key) const {
  return optionalOf(*this, key, readDate);
}

std::optional<FieldReader> FieldReader::optionalObject(std::string_view key) const {
  // object() still fails when the present value is not an object.
  if (optionalValue(key) == nullptr) return std::nullopt;
  return object(key);
}

std::optional<std::set<std::string>> FieldReader::optionalTextSet(std::string_view key) const {
  return optionalOf(*this, key, readTextSet);
}

std::int64_t readInteger(const Json& value, const std::string& path) {
  return integer_value(value, path);
}

bool readBoolean(const Json& value, const std::string& path) {
  if (!value.is_boolean()) failAt(path, "expected a boolean");
  return value.get<bool>();
}

std::string readText(const Json& value, const std::string& path) {
  if (!value.is_string()) failAt(path, "expected a string");
  return value.get<std::string>();
}

Bytes readBytes(const Json& value, const std::string& path) {
  if (!value.is_string()) failAt(path, "expected Base64 text");
  auto bytes = decodeBase64(value.get_ref<const std::string&>());
  if (!bytes) failAt(path, "invalid Base64 text");
  return std::move(*bytes);
}

Date readDate(const Json& value, const std::string& path) {
  if (!value.is_number()) failAt(path, "expected a number of seconds");
  // Any JSON number is taken as seconds, fractions kept.
  return Date{value.get<double>()};
}

std::set<std::string> readTextSet(const Json& value, const std::string& path) {
  if (!value.is_array()) failAt(path, "expected an array");
  std::set<std::string> texts;
  for (const auto& member : value) {
    if (!member.is_string()) failAt(path, "expected an array of strings");
    // Duplicates collapse in the set, and a single non-string member refuses the whole array.
    texts.insert(member.get<std::string>());
  }
  return texts;
}

std::uint64_t readUnsigned(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A negative signed integer falls through to the failure below.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^64 is the first double out of range; 3.0 gives 3, while -1.0 and 1.5 fail.
    if (std::isfinite(number) && std::trunc(number) == number && number >= 0 && number < 0x1p64) {
      return static_cast<std::uint64_t>(number);
    }
  }
  failAt(path, "expected an unsigned integer");
}

core::Uuid readIdentifier(const Json& value, const std::string& path) {
  if (!value.is_string()) failAt(path, "expected identifier text");
  auto id = core::Uuid::parse(value.get_ref<const std::string&>());
  if (!id) failAt(path, "invalid identifier text");
  return *id;
}

FieldReader readObject(const Json& value, const std::string& path) {
  return FieldReader(value, path);
}

std::string identifierText(const core::Uuid& id) {
  std::string text = id.to_string();
  for (char& c : text) {
    // Only the hexadecimal letters change case; digits and hyphens stay.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

OrderedJson dateValue(const Date& date) {
  if (!std::isfinite(date.timeIntervalSinceReferenceDate)) {
    // Infinity and NaN have no JSON number form, so they are refused rather than written.
    throw StoreEncodingError("a time that is not a finite number cannot be written");
  }
  return date.timeIntervalSinceReferenceDate;
}

std::string bytesText(const Bytes& bytes) { return encodeBase64(bytes); }

}  // namespace velmorine::store
