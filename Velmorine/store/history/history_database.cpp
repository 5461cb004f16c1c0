#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/history_statement.h"
#include "native/protocol/json_text.h"

namespace velmorine::store {

using history::HistoryStatement;

namespace {

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(errno, std::generic_category()));
}

// Creates the folder and its missing ancestors, private to the user; existing ones stay.
void createFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throwFileError("cannot create the history folder", partial);
    }
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0)
    throwFileError("cannot reach the history folder", folder);
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    throwFileError("cannot create the history folder", folder);
  }
}

}  // namespace

void ConversationHistory::Closer::operator()(sqlite3* handle) const { sqlite3_close(handle); }

ConversationHistory::ConversationHistory(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  createFolder(folder);
  // Symbolic links are refused for the file itself; the folder may be reached through
  // links, so it is resolved first and SQLite's no-follow check then sees only the file.
  std::error_code error;
  std::filesystem::path resolved = (folder.empty() ? std::filesystem::current_path(error)
                                                   : std::filesystem::canonical(folder, error)) /
                                   file.filename();
  if (error) {
    throw std::filesystem::filesystem_error("cannot resolve the history folder", folder, error);
  }

  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(
      resolved.c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  if (result != SQLITE_OK) {
    if (handle != nullptr) sqlite3_close(handle);
    throw ConversationHistoryFailure::storage(result);
  }
  database.reset(handle);
  statements = std::make_unique<history::StatementCache>(handle);

  // No descriptor of our own is opened on the file: closing one would drop the POSIX
  // locks that SQLite holds on it for other connections of this process.
  if (::fchmodat(AT_FDCWD, resolved.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
    throwFileError("cannot set the history file's permissions", resolved);
  }
  execute("PRAGMA synchronous=FULL");
  execute("PRAGMA busy_timeout=3000");
  bringSchemaUpToDate();
  keepFreePagesReclaimable();
}

ConversationHistory::~ConversationHistory() = default;

int64_t ConversationHistory::freePages() {
  return queryInteger("PRAGMA freelist_count", {}).value_or(0);
}

int64_t ConversationHistory::reclaimFreePages(int64_t maximumPages) {
  const int64_t before = freePages();
  if (before == 0 || maximumPages < 1) return 0;
  // The pragma gives back one page for each step, so it is stepped to its end.
  HistoryStatement vacuum(*statements,
                          "PRAGMA incremental_vacuum(" + std::to_string(maximumPages) + ")");
  while (vacuum.step()) {
  }
  return before - freePages();
}

void ConversationHistory::execute(std::string_view sql) {
  HistoryStatement statement(*statements, sql);
  statement.step();
}

std::optional<int64_t> ConversationHistory::queryInteger(
    std::string_view sql, const std::vector<std::string>& arguments) {
  HistoryStatement statement(*statements, sql);
  for (size_t index = 0; index < arguments.size(); ++index) {
    statement.bindText(static_cast<int>(index + 1), arguments[index]);
  }
  if (!statement.step()) return std::nullopt;
  return statement.columnInt64(0);
}

void ConversationHistory::rollbackQuietly() {
  // SQLite may already have rolled back by itself (after a busy or full disk); the
  // rollback's own failure never hides the first one.
  sqlite3_exec(database.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

bool ConversationHistory::isCanonicalIdentifier(std::string_view text) {
  return protocol::parse_canonical_uuid(text).has_value();
}

void ConversationHistory::validateRecord(const ConversationHistoryRecord& record) {
  bool knownKind = record.kind == "message" || record.kind == "transfer";
  if (!knownKind || !isCanonicalIdentifier(record.peer) || !isCanonicalIdentifier(record.id) ||
      record.payload.empty() || record.payload.size() > history::kMaximumValueBytes) {
    throw ConversationHistoryFailure::invalidRecord();
  }
}

}  // namespace velmorine::store
