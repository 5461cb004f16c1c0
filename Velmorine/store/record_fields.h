#pragma once

// A record of the store's JSON is one list of fields, each a key, a member and the kind of its
// value; writing and reading both follow that list, so no key is spelt twice. A record's list is
// a specialisation of RecordFields beside its encoding. Keys are written in the list's order; an
// optional member (std::optional) is left out when empty and may be missing or null when read,
// a field marked `unlessEmpty` likewise for an empty container. Reading is strict as
// FieldReader's: the first missing or wrong value throws StoreDecodingError naming its path.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Velmorine/store/document_fields.h"

namespace velmorine::store {

// static constexpr auto list = std::tuple{field<Kind>("key", &Record::member), ...}; and, where
// reading checks more than each field, static void afterReading(Record&, const FieldReader&).
template <typename Record>
struct RecordFields;

template <typename Record>
OrderedJson encodeRecord(const Record& record);
template <typename Record>
std::string encodeRecordText(const Record& record);
template <typename Record>
Record decodeRecord(const FieldReader& object);

// The kinds of values: each writes its value as JSON and reads it back from a JSON value at a
// path. `text` writes it as compact JSON text, as `write(...).dump()` would.
namespace kind {

template <typename Kind>
std::string text(const typename Kind::Value& value) {
  if constexpr (requires { Kind::text(value); }) {
    return Kind::text(value);
  } else {
    return OrderedJson(Kind::write(value)).dump();
  }
}

struct Text {
  using Value = std::string;
  static OrderedJson write(const Value& value) { return value; }
  static Value read(const Json& json, const std::string& path) { return readText(json, path); }
};

struct Boolean {
  using Value = bool;
  static OrderedJson write(Value value) { return value; }
  static Value read(const Json& json, const std::string& path) { return readBoolean(json, path); }
};

struct Integer {
  using Value = std::int64_t;
  static OrderedJson write(Value value) { return value; }
  static Value read(const Json& json, const std::string& path) { return readInteger(json, path); }
};

struct Unsigned {
  using Value = std::uint64_t;
  static OrderedJson write(Value value) { return value; }
  static Value read(const Json& json, const std::string& path) { return readUnsigned(json, path); }
};

// Upper-case identifier text, the platform's canonical form.
struct Identifier {
  using Value = core::Uuid;
  static OrderedJson write(const Value& value) { return identifierText(value); }
  static Value read(const Json& json, const std::string& path) {
    return readIdentifier(json, path);
  }
};

// Base64 text.
struct BytesText {
  using Value = Bytes;
  static OrderedJson write(const Value& value) { return bytesText(value); }
  static Value read(const Json& json, const std::string& path) { return readBytes(json, path); }
};

// Seconds since 2001-01-01.
struct Time {
  using Value = Date;
  static OrderedJson write(const Value& value) { return dateValue(value); }
  static Value read(const Json& json, const std::string& path) { return readDate(json, path); }
};

// An array of texts, in order, each once.
struct TextSet {
  using Value = std::set<std::string>;
  static OrderedJson write(const Value& value) {
    OrderedJson array = OrderedJson::array();
    for (const auto& member : value) array.push_back(member);
    return array;
  }
  static Value read(const Json& json, const std::string& path) { return readTextSet(json, path); }
};

// The same, kept in the order written.
struct TextList {
  using Value = std::vector<std::string>;
  static OrderedJson write(const Value& value) { return value; }
  static Value read(const Json& json, const std::string& path) {
    const auto texts = readTextSet(json, path);
    return {texts.begin(), texts.end()};
  }
};

// A record with its own list of fields.
template <typename Record>
struct Object {
  using Value = Record;
  static OrderedJson write(const Value& value) { return encodeRecord(value); }
  static std::string text(const Value& value) { return encodeRecordText(value); }
  static Value read(const Json& json, const std::string& path) {
    return decodeRecord<Record>(FieldReader(json, path));
  }
};

// An object whose keys name values of one kind. Written as joined text: an object that keeps
// its key order finds keys linearly, which would make thousands of them quadratic to write.
template <typename Element>
struct MapOf {
  using Value = std::map<std::string, typename Element::Value>;
  static OrderedJson write(const Value& value) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, element] : value) object[name] = Element::write(element);
    return object;
  }
  static std::string text(const Value& value) {
    std::string joined = "{";
    for (const auto& [name, element] : value) {
      if (joined.size() > 1) joined += ',';
      joined += OrderedJson(name).dump();
      joined += ':';
      joined += kind::text<Element>(element);
    }
    return joined + '}';
  }
  static Value read(const Json& json, const std::string& path) {
    const FieldReader object(json, path);
    Value values;
    for (const auto& [name, element] : json.items()) {
      values.emplace(name, Element::read(element, object.pathOf(name)));
    }
    return values;
  }
};

// An array of values of one kind.
template <typename Element>
struct ListOf {
  using Value = std::vector<typename Element::Value>;
  static OrderedJson write(const Value& value) {
    OrderedJson array = OrderedJson::array();
    for (const auto& element : value) array.push_back(Element::write(element));
    return array;
  }
  static std::string text(const Value& value) {
    std::string joined = "[";
    for (const auto& element : value) {
      if (joined.size() > 1) joined += ',';
      joined += kind::text<Element>(element);
    }
    return joined + ']';
  }
  static Value read(const Json& json, const std::string& path) {
    if (!json.is_array()) failAt(path, "expected an array");
    Value values;
    values.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      values.push_back(Element::read(json[i], path + "[" + std::to_string(i) + "]"));
    }
    return values;
  }
};

}  // namespace kind

template <typename Record, typename Kind, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  bool omittedWhenEmpty = false;

  static constexpr bool kOptional = requires(const Member& m) { m.has_value(); };

  bool written(const Record& record) const {
    if constexpr (kOptional) {
      return (record.*member).has_value();
    } else if constexpr (requires(const Member& m) { m.empty(); }) {
      return !omittedWhenEmpty || !(record.*member).empty();
    } else {
      return true;
    }
  }
  const typename Kind::Value& value(const Record& record) const {
    if constexpr (kOptional) {
      return *(record.*member);
    } else {
      return record.*member;
    }
  }
  void write(OrderedJson& object, const Record& record) const {
    if (written(record)) object[std::string(key)] = Kind::write(value(record));
  }
  void write(std::string& text, const Record& record) const {
    if (!written(record)) return;
    text += text.empty() ? '{' : ',';
    text += '"';
    text += key;
    text += "\":";
    text += kind::text<Kind>(value(record));
  }
  void read(const FieldReader& object, Record& record) const {
    if (kOptional || omittedWhenEmpty) {
      if (const Json* json = object.optionalValue(key)) {
        record.*member = Kind::read(*json, object.pathOf(key));
      }
    } else {
      record.*member = Kind::read(object.requiredValue(key), object.pathOf(key));
    }
  }
};

template <typename Kind, typename Record, typename Member>
constexpr Field<Record, Kind, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}
// Left out when the container is empty, and read as empty when missing or null.
template <typename Kind, typename Record, typename Member>
constexpr Field<Record, Kind, Member> unlessEmpty(std::string_view key, Member Record::*member) {
  return {key, member, true};
}

template <typename Record>
OrderedJson encodeRecord(const Record& record) {
  OrderedJson object = OrderedJson::object();
  std::apply([&](const auto&... fields) { (fields.write(object, record), ...); },
             RecordFields<Record>::list);
  return object;
}

// The same as encodeRecord(record).dump(), joined as text.
template <typename Record>
std::string encodeRecordText(const Record& record) {
  std::string text;
  std::apply([&](const auto&... fields) { (fields.write(text, record), ...); },
             RecordFields<Record>::list);
  return text.empty() ? "{}" : text + '}';
}

template <typename Record>
Record decodeRecord(const FieldReader& object) {
  Record record{};
  std::apply([&](const auto&... fields) { (fields.read(object, record), ...); },
             RecordFields<Record>::list);
  // What a record's fields cannot say alone (a value dropped or refused for another's sake).
  if constexpr (requires { RecordFields<Record>::afterReading(record, object); }) {
    RecordFields<Record>::afterReading(record, object);
  }
  return record;
}

}  // namespace velmorine::store
