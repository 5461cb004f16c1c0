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
    ("CREATE TABLE IF NOT EXISTS message_receipts(peer TEXT NOT NULL,id TEXT NOT NULL,digest BLOB "
     "NOT NULL,sender_key BLOB,seq INTEGER NOT NULL,PRIMARY KEY(peer,id))"),
    // Delivered and cancelled rows stay for good; the pending ones are read on every snapshot
    // and pump, so they get an index of their own that the finished rows never enter.
    "CREATE INDEX IF NOT EXISTS outbox_pending ON message_outbox(seq) WHERE state<4",
    // The newest transfers are read at every start without a walk over all the messages.
    "CREATE INDEX IF NOT EXISTS transfer_order ON records(seq) WHERE kind<>'message'",
};

// Whether `row`, a record, says the user addressed its peer: a text or a file the user sent, or
// an offer the user accepted. A payload that is not such JSON says nothing.
#define VELMORINE_USER_ADDRESSED(row)                                                            \
  "(CASE WHEN json_valid(CAST(" row ".payload AS TEXT)) THEN json_extract(CAST(" row             \
  ".payload AS TEXT),'$.outgoing') IS 1 OR (" row ".kind<>'message' AND (json_type(CAST(" row    \
  ".payload AS TEXT),'$.location') IS 'text' OR json_extract(CAST(" row                          \
  ".payload AS TEXT),'$.state') IN ('accepting','transferring','awaitingCommit','committed'))) " \
  "ELSE 0 END)"

// 2 to 3: the peers the user addressed, kept as their records are written, so that the start
// does not read every text that a peer the user never answered sent. A peer stays once it is
// there, until its conversation is cleared. The fill reads each peer's records newest first,
// once, up to the first that addresses it.
constexpr const char* kAddressedPeers[] = {
    "CREATE TABLE addressed_peers(peer TEXT PRIMARY KEY) WITHOUT ROWID",
    "CREATE TRIGGER addressed_by_insert AFTER INSERT ON records WHEN NEW.peer NOT IN (SELECT peer "
    "FROM addressed_peers) AND " VELMORINE_USER_ADDRESSED(
        "NEW") " BEGIN INSERT OR IGNORE INTO addressed_peers(peer) VALUES(NEW.peer); END",
    "CREATE TRIGGER addressed_by_update AFTER UPDATE OF payload ON records WHEN NEW.peer NOT IN "
    "(SELECT peer FROM addressed_peers) AND " VELMORINE_USER_ADDRESSED(
        "NEW") " BEGIN INSERT OR IGNORE INTO addressed_peers(peer) VALUES(NEW.peer); END",
    "INSERT INTO addressed_peers(peer) WITH RECURSIVE distinct_peers(peer) AS (SELECT min(peer) "
    "FROM records WHERE peer>'' UNION ALL SELECT (SELECT min(peer) FROM records WHERE "
    "peer>distinct_peers.peer) FROM distinct_peers WHERE peer IS NOT NULL) SELECT peer FROM "
    "distinct_peers WHERE peer IS NOT NULL AND EXISTS(SELECT 1 FROM records AS r WHERE "
    "r.peer=distinct_peers.peer AND " VELMORINE_USER_ADDRESSED("r") " ORDER BY r.seq DESC)",
};

#undef VELMORINE_USER_ADDRESSED

// What `row`, a record, costs its peer's keep: its payload, its receipt and a fixed charge for
// the rest of its row and index entries (ConversationHistory::kRecordCharge).
#define VELMORINE_KEPT_BYTES(row) \
  "(ifnull(length(" row ".payload),0)+ifnull(length(" row ".receipt),0)+512)"

// 3 to 4: what the history keeps of each peer, and of all peers together under the empty name,
// kept as records are written and deleted, so that what a device that is not the user's contact
// makes us keep is known without a walk over its records.
constexpr const char* kPeerKeep[] = {
    "CREATE TABLE peer_keep(peer TEXT PRIMARY KEY,records INTEGER NOT NULL,bytes INTEGER NOT "
    "NULL) WITHOUT ROWID",
    // A row whose peer is no name at all (another writer's) counts among all peers only.
    "CREATE TRIGGER kept_by_insert AFTER INSERT ON records BEGIN "
    "INSERT INTO peer_keep(peer,records,bytes) SELECT NEW.peer,1," VELMORINE_KEPT_BYTES(
        "NEW") " WHERE NEW.peer>'' ON CONFLICT(peer) DO UPDATE SET records=records+1,"
               "bytes=bytes+excluded.bytes; "
               "INSERT INTO peer_keep(peer,records,bytes) VALUES(''"
               ",1," VELMORINE_KEPT_BYTES(
                   "NEW") ") ON CONFLICT(peer) DO UPDATE SET records=records+1,"
                          "bytes=bytes+excluded.bytes; END",
    // Most updates (a delivery, a transfer's progress) keep the lengths, and write nothing here.
    "CREATE TRIGGER kept_by_update AFTER UPDATE OF payload,receipt ON records WHEN "
    "length(OLD.payload) IS NOT length(NEW.payload) OR length(OLD.receipt) IS NOT "
    "length(NEW.receipt) BEGIN UPDATE peer_keep SET bytes=bytes-" VELMORINE_KEPT_BYTES(
        "OLD") "+" VELMORINE_KEPT_BYTES("NEW") " WHERE peer IN (NEW.peer,''); END",
    "CREATE TRIGGER kept_by_delete AFTER DELETE ON records BEGIN UPDATE peer_keep SET "
    "records=records-1,bytes=bytes-" VELMORINE_KEPT_BYTES(
        "OLD") " WHERE peer IN (OLD.peer,''); DELETE FROM peer_keep WHERE peer=OLD.peer AND "
               "peer>'' AND records<=0; END",
    "INSERT INTO peer_keep(peer,records,bytes) SELECT peer,count(*),sum(" VELMORINE_KEPT_BYTES(
        "records") ") FROM records WHERE peer>'' GROUP BY peer",
    "INSERT INTO peer_keep(peer,records,bytes) SELECT '',count(*),ifnull(sum(" VELMORINE_KEPT_BYTES(
        "records") "),0) FROM records",
};

#undef VELMORINE_KEPT_BYTES

constexpr SchemaStep kSteps[] = {
    {kFirstTables},
    {kOutboxAndReceipts},
    {kAddressedPeers},
    {kPeerKeep},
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
    if (version > latest) throw ConversationHistoryFailure::newerSchema();
    if (version < 0) throw ConversationHistoryFailure::incompatibleSchema();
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
