// Free pages: giving back what deleted rows leave, and converting an older file so that it can.

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <charconv>
#include <chrono>
#include <string>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/history_statement.h"

namespace velmorine::store {

using history::HistoryStatement;

namespace {

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The bytes the volume holding `folder` has free for us; none when it cannot say.
std::optional<int64_t> freeBytesBeside(const std::string& file) {
  const auto slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
  return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

bool isFull(const ConversationHistoryFailure& failure) {
  return failure.kind() == ConversationHistoryFailure::Kind::storage &&
         (failure.storageCode() & 0xff) == SQLITE_FULL;
}

}  // namespace

int64_t ConversationHistory::usedBytes() {
  const int64_t pages = queryInteger("PRAGMA page_count", {}).value_or(0);
  const int64_t free = queryInteger("PRAGMA freelist_count", {}).value_or(0);
  return (pages - free) * queryInteger("PRAGMA page_size", {}).value_or(0);
}

void ConversationHistory::keepFreePagesReclaimable() {
  if (queryInteger("PRAGMA auto_vacuum", {}) == kIncrementalVacuum) return;
  // A file made before pages were given back keeps every page it ever had. Rewriting it lets
  // reclaimFreePages shrink it from then on, but the rewrite takes as long as its rows take to
  // copy, and the opening waits: a large file stays as it is (its free pages are still used for
  // new rows) until its rows are few enough. The rewritten copy is made in memory, so the
  // volume needs room only for the rollback journal, about the rows' size.
  const int64_t used = usedBytes();
  if (used > kQuickConversionBytes) return;
  const std::string file = sqlite3_db_filename(database.get(), "main");
  if (const auto free = freeBytesBeside(file); !free || *free < 2 * used) return;
  if (const auto failed = metadataPayload(kConversionFailedMetadata)) {
    int64_t when = 0;
    const auto* text = reinterpret_cast<const char*>(failed->data());
    std::from_chars(text, text + failed->size(), when);
    const int64_t now = nowSeconds();
    // A clock set back since counts as time gone by.
    if (now >= when && now - when < kConversionRetrySeconds) return;
  }
  // A rewrite that cannot run now (another connection reads, the disk is full) leaves the file
  // as it was, and usable. One that failed for want of space is not tried at every opening.
  try {
    execute("PRAGMA temp_store=MEMORY");
    execute("PRAGMA auto_vacuum=INCREMENTAL");
    execute("VACUUM");
  } catch (const ConversationHistoryFailure& failure) {
    if (isFull(failure)) {
      try {
        const std::string when = std::to_string(nowSeconds());
        setMetadata(kConversionFailedMetadata,
                    std::span(reinterpret_cast<const uint8_t*>(when.data()), when.size()));
      } catch (const ConversationHistoryFailure&) {
        // The free-space check above still keeps a volume this full from another attempt.
      }
    }
  }
  try {
    execute("PRAGMA temp_store=DEFAULT");
  } catch (const ConversationHistoryFailure&) {
  }
}

}  // namespace velmorine::store
