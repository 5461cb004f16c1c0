/*
 * Maps each failure case to its name and back through one table, builds a transfer's error key
 * from that name, and turns a caught exception into the case a transfer records.
 */
#include "Velmorine/transfer/content_failure.h"

#include <array>
#include <system_error>
#include <utility>

#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

// Both lookups scan this table in order, so each case needs one row and each name must be
// distinct; a case without a row would print as "io" and never parse back.
constexpr std::array<std::pair<Case, std::string_view>, 20> kFailureRawValues = {{
    {Case::cancelled, "cancelled"},
    {Case::access, "access"},
    {Case::changed, "changed"},
    {Case::unsupportedNode, "unsupportedNode"},
    {Case::invalidPath, "invalidPath"},
    {Case::duplicatePath, "duplicatePath"},
    {Case::entryLimit, "entryLimit"},
    {Case::topLevelLimit, "topLevelLimit"},
    {Case::pathLimit, "pathLimit"},
    {Case::sizeLimit, "sizeLimit"},
    {Case::packageReview, "packageReview"},
    {Case::cloudUnavailable, "cloudUnavailable"},
    {Case::invalidManifest, "invalidManifest"},
    {Case::unsupportedVolume, "unsupportedVolume"},
    {Case::diskSpace, "diskSpace"},
    {Case::conflict, "conflict"},
    {Case::corrupt, "corrupt"},
    {Case::incomplete, "incomplete"},
    {Case::disconnected, "disconnected"},
    {Case::io, "io"},
}};

}  // namespace

// The text points into the table's string literals, which are null-terminated and live as long as
// the program, so it outlives the exception.
const char* ContentFailure::what() const noexcept { return rawValue(case_).data(); }

void refusePeerFrame() { throw ContentFailure(ContentFailure::Case::invalidManifest); }

std::string_view rawValue(ContentFailure::Case failure) {
  for (const auto& [candidate, raw] : kFailureRawValues) {
    if (candidate == failure) return raw;
  }
  // Reached only for a case without a row, which is then named as the generic io failure.
  return "io";
}

std::optional<ContentFailure::Case> contentFailureFromRaw(std::string_view raw) {
  for (const auto& [failure, candidate] : kFailureRawValues) {
    if (candidate == raw) return failure;
  }
  return std::nullopt;
}

std::string transferErrorKey(ContentFailure::Case failure) {
  return "transfer.error." + std::string(rawValue(failure));
}

ContentFailure::Case contentFailureOf(const std::exception_ptr& error, std::string_view where) {
  if (!error) return Case::io;
  try {
    // Rethrowing is how an exception_ptr's type is inspected here; each catch clause below picks
    // the case.
    std::rethrow_exception(error);
  } catch (const ContentFailure& failure) {
    return failure.failure();
  } catch (const std::system_error&) {
    return Case::io;
  } catch (...) {
    // Its callers run where nothing may escape (a file queue's step, a completion).
    platform::report_unexpected_failure(where);
    return Case::io;
  }
}

}  // namespace velmorine::transfer
