/*
 * Encodes and decodes the NOTIFY_ROUTE header: an object with exactly the members type, major and
 * grant, where grant is null or an object with exactly route, bearer and expires. Encoding refuses
 * a grant with an empty route or bearer or a non-finite expiry. Decoding refuses oversized text,
 * duplicate member names, extra or missing members, wrong value types, another type string or a
 * major other than the integer 2 with the same invalid_argument. Text that is not JSON at all
 * fails inside nlohmann's parser with its own exception.
 */
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/network/reminder_route_client.h"

namespace velmorine::network {

namespace {

using nlohmann::json;

void requireValid(const ReminderGrant& grant) {
  if (grant.route.empty() || grant.bearer.empty() || !std::isfinite(grant.expires)) {
    throw std::invalid_argument("NOTIFY_ROUTE grant is not valid");
  }
}

std::invalid_argument notARoute() { return std::invalid_argument("not a NOTIFY_ROUTE header"); }

// Parses the JSON and refuses an object that names one member twice: which of the two a reader
// would take is not something a peer gets to choose.
json parseWithoutDuplicates(std::span<const uint8_t> text) {
  // For each parse depth, the names already seen in the object currently open there.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  // The callback is the only place a duplicate can be seen: nlohmann's object keeps one value per
  // name, so the parsed result would hide it.
  json value = json::parse(
      text.begin(), text.end(), [&](int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<size_t>(depth);
        switch (event) {
          case json::parse_event_t::object_start:
            if (open.size() <= level) open.resize(level + 1);
            // A sibling object at the same depth has ended before this one starts, so the set is
            // reused. For [{"a":1},{"a":2}] both objects open at depth 1, and clearing keeps the
            // second "a" from counting as a duplicate.
            open[level].clear();
            break;
          case json::parse_event_t::key:
            // A key is reported one level below its object.
            if (level == 0 || !open[level - 1].insert(parsed.get<std::string>()).second) {
              duplicate = true;
            }
            break;
          default:
            break;
        }
        // True keeps every value; the duplicate flag is checked only after the whole text is
        // parsed.
        return true;
      });
  if (duplicate) throw notARoute();
  return value;
}

// Whether the object has exactly these members.
bool hasExactly(const json& object, const std::set<std::string>& keys) {
  // Object names are distinct, so an equal size plus every name being in `keys` means the two sets
  // are equal.
  if (object.size() != keys.size()) return false;
  for (const auto& [key, value] : object.items()) {
    if (!keys.contains(key)) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encodeNotifyRoute(const std::optional<ReminderGrant>& grant) {
  // nlohmann's default object keeps its keys sorted, which the wire form asks for.
  json route = json::object();
  if (grant) {
    requireValid(*grant);
    route["grant"] = {
        {"bearer", grant->bearer}, {"expires", grant->expires}, {"route", grant->route}};
  } else {
    route["grant"] = nullptr;
  }
  route["major"] = 2;
  route["type"] = kNotifyRouteType;
  const std::string text = route.dump();
  return {text.begin(), text.end()};
}

std::optional<ReminderGrant> decodeNotifyRoute(std::span<const uint8_t> header) {
  // The size check comes before parsing, which bounds the parser's work.
  if (header.size() > kMaximumNotifyRouteBytes) throw notARoute();
  const json route = parseWithoutDuplicates(header);
  if (!route.is_object() || !hasExactly(route, {"type", "major", "grant"})) throw notARoute();
  const auto& type = route["type"];
  if (!type.is_string() || type != kNotifyRouteType) throw notARoute();
  const auto& major = route["major"];
  // is_number_integer refuses 2.0 even though it compares equal to 2.
  if (!major.is_number_integer() || major != 2) throw notARoute();
  const auto& grant = route["grant"];
  if (grant.is_null()) return std::nullopt;
  if (!grant.is_object() || !hasExactly(grant, {"route", "bearer", "expires"})) throw notARoute();
  const auto& routeText = grant["route"];
  const auto& bearer = grant["bearer"];
  const auto& expires = grant["expires"];
  // `expires` may be integer or floating point; an integer 100 decodes as 100.0.
  if (!routeText.is_string() || !bearer.is_string() || !expires.is_number()) throw notARoute();
  return ReminderGrant{routeText.get<std::string>(), bearer.get<std::string>(),
                       expires.get<double>()};
}

}  // namespace velmorine::network
