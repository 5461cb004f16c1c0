// The NOTIFY_ROUTE JSON: what is built, and what a peer may send that is refused.

#include "Velmorine/reminders/notify_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "Velmorine/reminders/reminder_failure.h"

namespace velmorine::reminders {
namespace {

// Every make and parse call gets this fixed time, so the expiry checks below do not depend on the
// wall clock, and each grant's expiry is set relative to it.
constexpr double kNow = 1700000000;

// These convert between bytes and text one character per byte, so the JSON built can be compared
// as text and text cases can be parsed as bytes.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The route is a lowercase UUID form and the bearer is exactly 43 characters, the shapes the
// invalid-grant cases below show a valid grant must have.
const std::string kRoute = "6f1c2f64-0c5b-4b53-9a5e-3f6d2b7c1a90";
const std::string kBearer(43, 'B');
// The grant expires 3600.5 seconds after kNow, well inside the 31-day window; the half second
// checks that a fractional expiry survives writing and reading.
const ReminderGrant kGrant{kRoute, kBearer, 1700003600.5};

TEST(NotifyRouteJson, WithoutAGrantItIsExactlyFortySixBytes) {
  const auto json = makeNotifyRoute(std::nullopt, kNow);
  // There are 46 bytes: the braces, the three quoted keys with their colons and commas, null, 2
  // and the quoted type, with no spaces.
  EXPECT_EQ(text(json), R"({"grant":null,"major":2,"type":"NOTIFY_ROUTE"})");
  EXPECT_EQ(json.size(), 46u);
  // A null grant reads back as nullopt, not as a refusal, so "no grant" is a normal answer.
  EXPECT_EQ(parseNotifyRoute(json, kNow), std::nullopt);
}

TEST(NotifyRouteJson, GrantIsWrittenWithSortedKeysAndReadBack) {
  const auto json = makeNotifyRoute(kGrant, kNow);
  // Keys come out in sorted order at both levels, and the expiry is written with its fraction.
  EXPECT_EQ(text(json), R"({"grant":{"bearer":")" + kBearer +
                            R"(","expires":1700003600.5,"route":")" + kRoute +
                            R"("},"major":2,"type":"NOTIFY_ROUTE"})");
  EXPECT_EQ(parseNotifyRoute(json, kNow), kGrant);
}

struct HostileCase {
  const char* name;
  std::string json;
  const char* failure;  // "json" for the reader's error, "invalid" for a refused form, "" for none
};

// With "null" as the grant and the default rest, this yields the same 46-byte message that the
// size cases pad with spaces.
std::string route(const std::string& grant,
                  const std::string& rest = R"("major":2,"type":"NOTIFY_ROUTE")") {
  return R"({"grant":)" + grant + "," + rest + "}";
}
const std::string kGrantObject =
    R"({"bearer":")" + kBearer + R"(","expires":1700003600,"route":")" + kRoute + R"("})";

class NotifyRouteHostile : public ::testing::TestWithParam<HostileCase> {};

// Only the reader's JSON exceptions and ReminderFailure are caught. A ReminderFailure of another
// case leaves `failure` empty, and any other exception escapes the test body.
TEST_P(NotifyRouteHostile, OnlyTheExactFormIsRead) {
  std::string failure;
  try {
    parseNotifyRoute(bytes(GetParam().json), kNow);
  } catch (const nlohmann::json::exception&) {
    failure = "json";
  } catch (const ReminderFailure& refused) {
    if (refused.failure() == ReminderFailure::Case::invalid) failure = "invalid";
  }
  EXPECT_EQ(failure, GetParam().failure) << GetParam().json;
}

// The cases show that members may come in any order with any whitespace, but major must be an
// integer 2, type the exact text, and no member may be missing, extra or repeated. The size limit
// counts raw bytes, padding included: 46 + 979 = 1025 is refused as invalid, while 46 + 978 = 1024
// is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyRouteHostile,
    ::testing::Values(
        HostileCase{"NullGrant", route("null"), ""}, HostileCase{"Grant", route(kGrantObject), ""},
        HostileCase{"MembersInAnyOrder", R"({"type":"NOTIFY_ROUTE","grant":null,"major":2})", ""},
        HostileCase{"WhiteSpace", " {\"grant\" : null ,\n\"major\":2,\"type\":\"NOTIFY_ROUTE\"} ",
                    ""},
        HostileCase{"MajorThree", route("null", R"("major":3,"type":"NOTIFY_ROUTE")"), "invalid"},
        HostileCase{"MajorAsFraction", route("null", R"("major":2.0,"type":"NOTIFY_ROUTE")"),
                    "invalid"},
        HostileCase{"MajorAsText", route("null", R"("major":"2","type":"NOTIFY_ROUTE")"),
                    "invalid"},
        HostileCase{"TypeInLowerCase", route("null", R"("major":2,"type":"notify_route")"),
                    "invalid"},
        HostileCase{"TypeNotText", route("null", R"("major":2,"type":17)"), "invalid"},
        HostileCase{"ExtraMember", route("null", R"("major":2,"type":"NOTIFY_ROUTE","extra":1)"),
                    "invalid"},
        HostileCase{"MissingGrant", R"({"major":2,"type":"NOTIFY_ROUTE"})", "invalid"},
        HostileCase{"MissingMajor", R"({"grant":null,"type":"NOTIFY_ROUTE"})", "invalid"},
        HostileCase{"DuplicateType",
                    R"({"grant":null,"major":2,"type":"NOTIFY_ROUTE","type":"NOTIFY_ROUTE"})",
                    "invalid"},
        HostileCase{"DuplicateInGrant",
                    route(R"({"bearer":")" + kBearer + R"(","expires":1,"route":"a","route":"b"})"),
                    "invalid"},
        HostileCase{"GrantWithExtraMember",
                    route(R"({"bearer":")" + kBearer + R"(","expires":1,"route":")" + kRoute +
                          R"(","x":null})"),
                    "invalid"},
        HostileCase{"GrantWithoutExpiry",
                    route(R"({"bearer":")" + kBearer + R"(","route":")" + kRoute + R"("})"),
                    "invalid"},
        HostileCase{"ExpiryAsText",
                    route(R"({"bearer":")" + kBearer + R"(","expires":"1700003600","route":")" +
                          kRoute + R"("})"),
                    "invalid"},
        HostileCase{"RouteAsNumber",
                    route(R"({"bearer":")" + kBearer + R"(","expires":1,"route":1})"), "invalid"},
        HostileCase{"GrantAsList", route("[]"), "invalid"},
        HostileCase{"GrantAsText", route(R"("grant")"), "invalid"},
        HostileCase{"NotAnObject", R"(["NOTIFY_ROUTE",2,null])", "invalid"},
        HostileCase{"NotJson", R"({"grant":null,"major":2,)", "json"},
        HostileCase{"InvalidUtf8", route("null", "\"major\":2,\"type\":\"NOTIFY_ROUTE\xff\""),
                    "json"},
        HostileCase{"TrailingText", route("null") + "{}", "json"}, HostileCase{"Empty", "", "json"},
        HostileCase{"Over1024Bytes",
                    route("null", R"("major":2,"type":"NOTIFY_ROUTE")") + std::string(979, ' '),
                    "invalid"},
        HostileCase{"Exactly1024Bytes",
                    route("null", R"("major":2,"type":"NOTIFY_ROUTE")") + std::string(978, ' '),
                    ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A grant crosses only while it is valid, in either direction: one that is not is neither
// built nor read.
struct InvalidGrantCase {
  const char* name;
  ReminderGrant grant;
};

class NotifyRouteInvalidGrant : public ::testing::TestWithParam<InvalidGrantCase> {};

// This is true only when `run` throws a ReminderFailure of case invalid. A normal return or
// another case gives false, and exceptions of other types propagate to the caller.
bool refusedAsInvalid(const std::function<void()>& run) {
  try {
    run();
  } catch (const ReminderFailure& failure) {
    return failure.failure() == ReminderFailure::Case::invalid;
  }
  return false;
}

TEST_P(NotifyRouteInvalidGrant, IsNeitherBuiltNorRead) {
  const auto& grant = GetParam().grant;
  // This checks the building direction: our own writer must refuse the grant before anything is
  // sent.
  EXPECT_TRUE(refusedAsInvalid([&] { makeNotifyRoute(grant, kNow); }));
  // As a peer would write it, whatever our own writer refuses (NaN becomes null).
  const auto sent = bytes(nlohmann::json{
      {"grant", {{"bearer", grant.bearer}, {"expires", grant.expires}, {"route", grant.route}}},
      {"major", 2},
      {"type",
       "NOTIFY_ROUTE"}}.dump());
  // This checks the reading direction: the bytes come straight from the JSON library, so the
  // refusal must come from the reader's own checks.
  EXPECT_TRUE(refusedAsInvalid([&] { parseNotifyRoute(sent, kNow); })) << text(sent);
}

// This is 2678400 seconds, the farthest ahead a grant's expiry may lie from now.
constexpr double kThirtyOneDays = 31 * 86400;

// Expiry must be strictly after now and at most kNow + 2678400, so a grant equal to now or one
// second past the window is refused. The route must be a lowercase UUID, and the bearer exactly 43
// characters with no '+' or '/'.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyRouteInvalidGrant,
    ::testing::Values(
        InvalidGrantCase{"ExpiredIn2023", {kRoute, kBearer, 1690000000}},
        InvalidGrantCase{"ExpiresExactlyNow", {kRoute, kBearer, kNow}},
        InvalidGrantCase{"ThirtyTwoDaysAhead", {kRoute, kBearer, kNow + 32 * 86400}},
        InvalidGrantCase{"OneSecondPastThirtyOneDays",
                         {kRoute, kBearer, kNow + kThirtyOneDays + 1}},
        InvalidGrantCase{"NotANumber", {kRoute, kBearer, std::nan("")}},
        InvalidGrantCase{"UpperCaseRoute",
                         {"6F1C2F64-0C5B-4B53-9A5E-3F6D2B7C1A90", kBearer, kNow + 60}},
        InvalidGrantCase{"RouteNotAUuid", {"route-1", kBearer, kNow + 60}},
        InvalidGrantCase{"EmptyRoute", {"", kBearer, kNow + 60}},
        InvalidGrantCase{"BearerOf42", {kRoute, std::string(42, 'B'), kNow + 60}},
        InvalidGrantCase{"BearerOf44", {kRoute, std::string(44, 'B'), kNow + 60}},
        InvalidGrantCase{"BearerWithPlus", {kRoute, std::string(42, 'B') + "+", kNow + 60}},
        InvalidGrantCase{"BearerWithSlash", {kRoute, std::string(42, 'B') + "/", kNow + 60}}),
    [](const auto& test) { return std::string(test.param.name); });

// The window's upper end is inclusive: an expiry of exactly kNow + 2678400 is built and read back
// unchanged.
TEST(NotifyRouteJson, GrantAtTheEdgeOfItsLifetimeCrosses) {
  const ReminderGrant grant{kRoute, kBearer, kNow + kThirtyOneDays};
  EXPECT_EQ(parseNotifyRoute(makeNotifyRoute(grant, kNow), kNow), grant);
}

}  // namespace
}  // namespace velmorine::reminders
