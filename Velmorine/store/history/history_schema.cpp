// The schema's steps, and bringing a file up to the current version at opening.

#include "Velmorine/store/history/history_schema.h"

#include <string>

#include "Velmorine/store/history/conversation_history.h"

namespace velmorine::store {

namespace history {

namespace {

// 0 to 1: the tables of the first release.
constexpr const char* kFirstTables[] = {
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,kind TEXT NOT NULL,peer TEXT NOT "
    "NULL,id TEXT NOT NULL,payload BLOB NOT NULL,unsettled INTEGER NOT NULL,receipt "
    "BLOB,UNIQUE(kind,peer,id))",
    "CREATE INDEX peer_order ON records(peer,seq)",
    "CREATE INDEX unfinished ON records(unsettled,seq)",
    "CREATE TABLE metadata(name TEXT PRIMARY KEY,payload BLOB NOT NULL)",
    "CREATE TABLE epochs(peer TEXT PRIMARY KEY,generation INTEGER NOT NULL)",
};

// 1 to 2: what version 1 gained later without a version of its own, so that a file of version 1
// may hold any of these already; this step alone says IF NOT EXISTS.
constexpr const char* kOutboxAndReceipts[] = {
    "CREATE TABLE IF NOT EXISTS message_outbox(seq INTEGER PRIMARY KEY,recipient_key BLOB NOT "
    "NULL,epoch INTEGER NOT NULL,state INTEGER NOT NULL DEFAULT 0,attempts INTEGER NOT NULL "
    "DEFAULT 0,retry_after REAL NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS attachment_sources(seq INTEGER PRIMARY KEY,payload BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS message_receipts(peer TEXT NOT NULL,id TEXT NOT NULL,digest BLOB "
    "NOT NULL,sender_key BLOB,seq INTEGER NOT NULL,PRIMARY KEY(peer,id))",
    // Delivered and cancelled rows stay for good; the pending ones are read on every snapshot
    // and pump, so they get an index of their own that the finished rows never enter.
    "CREATE INDEX IF NOT EXISTS outbox_pending ON message_outbox(seq) WHERE state<4",
    // The newest transfers are read at every start without a walk over all the messages.
    "CREATE INDEX IF NOT EXISTS transfer_order ON records(seq) WHERE kind<>'message'",
};

constexpr SchemaStep kSteps[] = {
    {kFirstTables},
    {kOutboxAndReceipts},
};

}  // namespace

std::span<const SchemaStep> schemaSteps() { return kSteps; }

int64_t currentSchemaVersion() { return static_cast<int64_t>(std::size(kSteps)); }

}  // namespace history

void ConversationHistory::bringSchemaUpToDate() {
  const int64_t latest = history::currentSchemaVersion();
  // A file this version cannot use is refused before anything is written to it.
  const auto usableVersion = [&] {
    const int64_t version = queryInteger("PRAGMA user_version", {}).value_or(0);
    if (version < 0 || version > latest) throw ConversationHistoryFailure::incompatibleSchema();
    // A file with objects but no version belongs to someone else: leave it untouched.
    if (version == 0 &&
        queryInteger("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", {})
                .value_or(1) != 0) {
      throw ConversationHistoryFailure::incompatibleSchema();
    }
    return version;
  };
  const int64_t found = usableVersion();
  if (found == latest) return;
  // Only an empty file takes this without a rewrite.
  if (found == 0) execute("PRAGMA auto_vacuum=INCREMENTAL");
  inImmediateTransaction([&] {
    // Another connection may have taken steps since the version was read.
    const auto steps = history::schemaSteps();
    for (int64_t step = usableVersion(); step < latest; ++step) {
      for (const char* statement : steps[static_cast<size_t>(step)].statements) {
        execute(statement);
      }
    }
    execute("PRAGMA user_version=" + std::to_string(latest));
  });
}

}  // namespace velmorine::store
