#pragma once

// A read a view's worker makes of received or outgoing files. One that fails as files do
// (moved, changed, unreadable, undecodable, a bookmark that no longer resolves) gives nothing,
// which the view shows as missing or unavailable.

#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "Velmorine/transfer/content_failure.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::library {

template <typename Read>
std::optional<std::invoke_result_t<Read&>> readOnWorker(std::string_view where, Read&& read) {
  try {
    return read();
  } catch (const transfer::ContentFailure&) {
  } catch (const platform::BookmarkDataError&) {
  } catch (const std::system_error&) {
  } catch (...) {
    // A worker's step must not throw: the bug is reported and the read shows as failed.
    platform::report_unexpected_failure(where);
  }
  return std::nullopt;
}

}  // namespace velmorine::library
