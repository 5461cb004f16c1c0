/*
 * Wraps SQLite prepared statements so that failures surface as ConversationHistoryFailure. A
 * HistoryStatement either prepares its own statement and finalizes it on destruction, or borrows
 * one from a StatementCache and hands it back on destruction, where it is reset and its bindings
 * cleared before it waits as idle. Binds and strict column reads throw on bad input. The IfPresent
 * and IfValid reads return nothing for a NULL or out-of-range value, so callers can step over a
 * bad row.
 */
#include "Velmorine/store/history/history_statement.h"

#include <new>

#include "Velmorine/store/history/conversation_history_failure.h"

namespace velmorine::store::history {

namespace {

sqlite3_stmt* prepare(sqlite3* database, std::string_view sql, unsigned int flags) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v3(database, sql.data(), static_cast<int>(sql.size()), flags,
                                  &statement, nullptr);
  if (result != SQLITE_OK) {
    // A failed prepare may still leave a statement behind, so it is finalized before the throw.
    sqlite3_finalize(statement);
    throw ConversationHistoryFailure::storage(result);
  }
  // SQLite reports success with no statement when the text holds no SQL, such as only whitespace
  // or a comment.
  if (statement == nullptr) throw ConversationHistoryFailure::storage(SQLITE_OK);
  return statement;
}

}  // namespace

StatementCache::~StatementCache() {
  for (const auto& [sql, statement] : idle_) sqlite3_finalize(statement);
}

// Taking removes the idle entry, so one statement is never held by two users at once. A second
// take of the same SQL while the first is out prepares a fresh statement.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
  const auto found = idle_.find(std::string(sql));
  if (found == idle_.end()) return prepare(database_, sql, SQLITE_PREPARE_PERSISTENT);
  sqlite3_stmt* statement = found->second;
  idle_.erase(found);
  return statement;
}

void StatementCache::give(std::string_view sql, sqlite3_stmt* statement) {
  // A reset reports the last step's failure again; that failure was thrown already.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  // The idle set is capped at kKept statements. Past the cap, a returned statement is finalized
  // rather than kept.
  if (idle_.size() >= kKept) {
    sqlite3_finalize(statement);
    return;
  }
  try {
    idle_.emplace(std::string(sql), statement);
  } catch (const std::bad_alloc&) {
    // Keeping it only saves preparing it again: without memory for the entry it goes.
    sqlite3_finalize(statement);
  }
}

HistoryStatement::HistoryStatement(sqlite3* database, std::string_view sql)
    : statement_(prepare(database, sql, 0)) {}

HistoryStatement::HistoryStatement(StatementCache& cache, std::string_view sql)
    : statement_(cache.take(sql)), cache_(&cache), sql_(sql) {}

HistoryStatement::~HistoryStatement() {
  if (cache_) {
    cache_->give(sql_, statement_);
  } else {
    sqlite3_finalize(statement_);
  }
}

static void checkBind(int result) {
  if (result != SQLITE_OK) throw ConversationHistoryFailure::storage(result);
}

void HistoryStatement::bindText(int position, std::string_view text) {
  // An explicit length keeps text with an embedded NUL whole.
  checkBind(sqlite3_bind_text64(statement_, position, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
}

void HistoryStatement::bindBlob(int position, std::span<const uint8_t> bytes) {
  // The blob must be 1 to kMaximumValueBytes bytes, the same range that columnBytes accepts when
  // reading. An empty blob is refused rather than stored.
  if (bytes.empty() || bytes.size() > kMaximumValueBytes) {
    throw ConversationHistoryFailure::invalidRecord();
  }
  checkBind(
      sqlite3_bind_blob64(statement_, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

void HistoryStatement::bindInt(int position, int32_t value) {
  checkBind(sqlite3_bind_int(statement_, position, value));
}

void HistoryStatement::bindInt64(int position, int64_t value) {
  checkBind(sqlite3_bind_int64(statement_, position, value));
}

void HistoryStatement::bindDouble(int position, double value) {
  checkBind(sqlite3_bind_double(statement_, position, value));
}

// A busy or locked result counts as a failure here, just like any other code that is neither a row
// nor done.
bool HistoryStatement::step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw ConversationHistoryFailure::storage(result);
}

bool HistoryStatement::columnIsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string HistoryStatement::columnText(int column) const {
  if (columnIsNull(column)) throw ConversationHistoryFailure::invalidRecord();
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) throw ConversationHistoryFailure::invalidRecord();  // out of memory
  int length = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

std::vector<uint8_t> HistoryStatement::columnBytes(int column) const {
  if (columnIsNull(column)) throw ConversationHistoryFailure::invalidRecord();
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  int length = sqlite3_column_bytes(statement_, column);
  // A stored blob read here must be non-NULL and hold 1 to kMaximumValueBytes bytes, or the row
  // counts as invalid.
  if (bytes == nullptr || length <= 0 || static_cast<size_t>(length) > kMaximumValueBytes) {
    throw ConversationHistoryFailure::invalidRecord();
  }
  return std::vector<uint8_t>(bytes, bytes + length);
}

std::optional<std::string> HistoryStatement::columnTextIfPresent(int column) const {
  if (columnIsNull(column)) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) throw ConversationHistoryFailure::storage(SQLITE_NOMEM);
  int length = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

std::optional<std::vector<uint8_t>> HistoryStatement::columnBytesIfValid(int column) const {
  if (columnIsNull(column)) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  int length = sqlite3_column_bytes(statement_, column);
  // The length is checked before the pointer, because a zero-length blob comes back as a null
  // pointer. Checked this way, an empty value reads as invalid, not as an out-of-memory failure.
  if (length <= 0 || static_cast<size_t>(length) > kMaximumValueBytes) return std::nullopt;
  if (bytes == nullptr) throw ConversationHistoryFailure::storage(SQLITE_NOMEM);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// By SQLite's conversion rules, a NULL column reads as 0 here, so check columnIsNull first where
// NULL matters.
int64_t HistoryStatement::columnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double HistoryStatement::columnDouble(int column) const {
  return sqlite3_column_double(statement_, column);
}

}  // namespace velmorine::store::history
