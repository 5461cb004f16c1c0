#pragma once

// The failures of the transfer bookkeeping kept outside the content: the engine's hooks that
// save a transfer's record in the history or a receive's journal in the store, and the outbox's
// own rows. They fail as the history does (store::ConversationHistoryFailure), as the store does
// (store::LocalStoreError, store::StoreEncodingError, std::system_error from its file or from a
// bookmark) or with a ContentFailure (access: the runtime or its store is gone).

#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/transfer/content_failure.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::transfer {

// Runs `body`, one call of that bookkeeping. Nothing when it succeeded; otherwise the failure
// the transfer takes for it: a ContentFailure's own case, `io` for every other failure above.
template <typename Body>
std::optional<ContentFailure::Case> failedBookkeeping(std::string_view where, Body&& body) {
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const ContentFailure& failure) {
    return failure.failure();
  } catch (const store::ConversationHistoryFailure&) {
    return ContentFailure::Case::io;
  } catch (const store::LocalStoreError&) {
    return ContentFailure::Case::io;
  } catch (const store::StoreEncodingError&) {
    return ContentFailure::Case::io;
  } catch (const std::system_error&) {
    return ContentFailure::Case::io;
  } catch (...) {
    // A bug behind a hook: it must not end the queue's step with the transfers' state half
    // changed, so it is reported and the write taken as failed.
    platform::report_unexpected_failure(where);
    return ContentFailure::Case::io;
  }
}

// The same for a failure already caught.
inline ContentFailure::Case bookkeepingFailureOf(const std::exception_ptr& error,
                                                 std::string_view where) {
  if (!error) return ContentFailure::Case::io;
  return failedBookkeeping(where, [&] { std::rethrow_exception(error); })
      .value_or(ContentFailure::Case::io);
}

}  // namespace velmorine::transfer
