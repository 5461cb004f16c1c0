#include <algorithm>
#include <limits>
#include <string>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/history_statement.h"

namespace velmorine::store {

using history::HistoryStatement;

namespace {

std::span<const uint8_t> textBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<int64_t> findRecord(history::StatementCache& statements,
                                  const ConversationHistoryRecord& record) {
  HistoryStatement lookup(statements, "SELECT seq FROM records WHERE kind=? AND peer=? AND id=?");
  lookup.bindText(1, record.kind);
  lookup.bindText(2, record.peer);
  lookup.bindText(3, record.id);
  if (!lookup.step()) return std::nullopt;
  return lookup.columnInt64(0);
}

// Deletes the peer's records with their outbox rows and attachment sources, and with
// `receipts` its receipts too.
void deleteConversation(history::StatementCache& statements, const std::string& peer,
                        bool receipts) {
  const auto run = [&](const char* sql) {
    HistoryStatement statement(statements, sql);
    statement.bindText(1, peer);
    statement.run();
  };
  for (const char* sql : {
           "DELETE FROM attachment_sources WHERE seq IN (SELECT seq FROM records WHERE peer=?)",
           "DELETE FROM message_outbox WHERE seq IN (SELECT seq FROM records WHERE peer=?)",
           "DELETE FROM records WHERE peer=?",
           "DELETE FROM addressed_peers WHERE peer=?",
       }) {
    run(sql);
  }
  if (receipts) run("DELETE FROM message_receipts WHERE peer=?");
}

// The record of a row read by loadRecords (seq, kind, peer, id, payload, unsettled), or
// nothing when a stored value breaks the value rules.
std::optional<ConversationHistoryRecord> readRecordRow(const HistoryStatement& row) {
  std::optional<std::string> kind = row.columnTextIfPresent(1);
  std::optional<std::string> peer = row.columnTextIfPresent(2);
  std::optional<std::string> id = row.columnTextIfPresent(3);
  if (!kind || !peer || !id) return std::nullopt;
  std::optional<std::vector<uint8_t>> payload = row.columnBytesIfValid(4);
  if (!payload) return std::nullopt;
  ConversationHistoryRecord record{
      .kind = std::move(*kind),
      .peer = std::move(*peer),
      .id = std::move(*id),
      .payload = std::move(*payload),
      .unsettled = row.columnInt64(5) != 0,
      .receiptText = std::nullopt,
  };
  try {
    ConversationHistory::validateRecord(record);
  } catch (const ConversationHistoryFailure&) {
    return std::nullopt;
  }
  return record;
}

// Up to `limit` records from the rows `query` yields newest first, then in ascending order.
ConversationHistoryPage readPage(HistoryStatement& query, int limit) {
  ConversationHistoryPage page;
  while (query.step()) {
    if (page.records.size() == static_cast<size_t>(limit)) {
      page.hasMore = true;
      break;
    }
    int64_t sequence = query.columnInt64(0);
    page.oldestSequence = sequence;
    std::optional<ConversationHistoryRecord> record = readRecordRow(query);
    if (!record) {
      page.skipped.push_back(ConversationHistorySkippedRow{
          .sequence = sequence,
          .kind = query.columnTextIfPresent(1).value_or(""),
          .peer = query.columnTextIfPresent(2).value_or(""),
          .id = query.columnTextIfPresent(3).value_or(""),
      });
      continue;
    }
    page.sequences.insert_or_assign(record->key(), sequence);
    page.records.push_back(std::move(*record));
  }
  std::reverse(page.records.begin(), page.records.end());
  return page;
}

}  // namespace

int64_t ConversationHistory::upsertRecord(const ConversationHistoryRecord& record,
                                          std::optional<std::span<const uint8_t>> receipt) {
  validateRecord(record);
  if (std::optional<int64_t> existing = findRecord(*statements, record)) {
    // Only payload and flag change: the key, the receipt and the order stay.
    HistoryStatement update(*statements, "UPDATE records SET payload=?,unsettled=? WHERE seq=?");
    update.bindBlob(1, record.payload);
    update.bindInt(2, record.unsettled ? 1 : 0);
    update.bindInt64(3, *existing);
    update.run();
    return *existing;
  }
  HistoryStatement insert(*statements,
                          "INSERT INTO records(kind,peer,id,payload,unsettled,receipt) "
                          "VALUES(?,?,?,?,?,?)");
  insert.bindText(1, record.kind);
  insert.bindText(2, record.peer);
  insert.bindText(3, record.id);
  insert.bindBlob(4, record.payload);
  insert.bindInt(5, record.unsettled ? 1 : 0);
  if (receipt) {
    insert.bindBlob(6, *receipt);
  } else if (record.receiptText) {
    insert.bindBlob(6, textBytes(*record.receiptText));
  }
  insert.run();
  return sqlite3_last_insert_rowid(database.get());
}

ConversationSequences ConversationHistory::saveRecords(
    const std::vector<ConversationHistoryRecord>& records,
    const std::unordered_map<std::string, int64_t>& epochs) {
  ConversationSequences sequences;
  for (const ConversationHistoryRecord& record : records) {
    if (auto expected = epochs.find(record.peer); expected != epochs.end()) {
      // A write begun before the conversation was cleared must not bring its items back.
      if (epoch(record.peer) != expected->second) throw ConversationHistoryFailure::staleCallback();
    }
    sequences.insert_or_assign(record.key(), upsertRecord(record));
  }
  return sequences;
}

ConversationHistoryPage ConversationHistory::loadRecords(const std::optional<std::string>& peer,
                                                         std::optional<int64_t> before, int limit,
                                                         bool unsettledOnly) {
  if (limit < 1 || limit > 200 || (before && *before < 1) ||
      (peer && !isCanonicalIdentifier(*peer))) {
    throw ConversationHistoryFailure::invalidRecord();
  }
  std::string conditions;
  auto addCondition = [&](const char* condition) {
    conditions += conditions.empty() ? " WHERE " : " AND ";
    conditions += condition;
  };
  if (peer) addCondition("peer=?");
  if (before) addCondition("seq<?");
  if (unsettledOnly) addCondition("unsettled=1");
  // No LIMIT: rows breaking the value rules are stepped over until the page holds `limit`
  // records, and every step walks the index in order, so nothing beyond is read.
  std::string sql =
      "SELECT seq,kind,peer,id,payload,unsettled FROM records" + conditions + " ORDER BY seq DESC";

  HistoryStatement query(*statements, sql);
  int position = 1;
  if (peer) query.bindText(position++, *peer);
  if (before) query.bindInt64(position++, *before);
  return readPage(query, limit);
}

ConversationHistoryPage ConversationHistory::loadTransferRecords(
    const std::optional<std::string>& peer, int limit) {
  if (limit < 1 || limit > 200 || (peer && !isCanonicalIdentifier(*peer))) {
    throw ConversationHistoryFailure::invalidRecord();
  }
  // The condition names the partial index's own, so that the walk stays on transfer rows.
  HistoryStatement query(*statements,
                         std::string("SELECT seq,kind,peer,id,payload,unsettled FROM records "
                                     "INDEXED BY transfer_order WHERE kind<>'message'") +
                             (peer ? " AND peer=?" : "") + " ORDER BY seq DESC");
  if (peer) query.bindText(1, *peer);
  return readPage(query, limit);
}

std::vector<std::string> ConversationHistory::peers() {
  // One seek per peer in the peer index, from each peer to the next, rather than a walk over
  // every record: the runtime asks at each start, and a history holds millions of records. The
  // first seek starts above the empty text, so a NULL planted in the column (which sorts first)
  // cannot end the walk before it begins.
  HistoryStatement query(
      database.get(),
      "WITH RECURSIVE distinct_peers(peer) AS (SELECT min(peer) FROM records WHERE peer>'' "
      "UNION ALL SELECT (SELECT min(peer) FROM records WHERE "
      "peer>distinct_peers.peer) FROM distinct_peers WHERE peer IS NOT NULL) "
      "SELECT peer FROM distinct_peers WHERE peer IS NOT NULL");
  std::vector<std::string> result;
  while (query.step()) {
    // As in pages, a peer that breaks the value rules is not one.
    if (query.columnIsNull(0)) continue;
    std::string peer = query.columnText(0);
    if (isCanonicalIdentifier(peer)) result.push_back(std::move(peer));
  }
  return result;
}

std::vector<std::string> ConversationHistory::peersTheUserAddressed() {
  // Kept by the records' triggers (history_schema.cpp), so that this reads one row per peer
  // the user addressed, whatever the others sent.
  HistoryStatement query(*statements, "SELECT peer FROM addressed_peers ORDER BY peer");
  std::vector<std::string> result;
  while (query.step()) {
    if (query.columnIsNull(0)) continue;
    std::string peer = query.columnText(0);
    if (isCanonicalIdentifier(peer)) result.push_back(std::move(peer));
  }
  return result;
}

ConversationHistory::Kept ConversationHistory::kept(const std::optional<std::string>& peer) {
  if (peer && !isCanonicalIdentifier(*peer)) throw ConversationHistoryFailure::invalidRecord();
  // Every peer's together stand under the empty name (history_schema.cpp).
  HistoryStatement query(*statements, "SELECT records,bytes FROM peer_keep WHERE peer=?");
  query.bindText(1, peer.value_or(""));
  if (!query.step()) return {};
  return Kept{.records = query.columnInt64(0), .bytes = query.columnInt64(1)};
}

bool ConversationHistory::holdsReceipt(const std::string& peer, const std::string& id) {
  HistoryStatement query(*statements, "SELECT 1 FROM message_receipts WHERE peer=? AND id=?");
  query.bindText(1, peer);
  query.bindText(2, id);
  return query.step();
}

ConversationHistory::SentByPeer ConversationHistory::sentBy(const std::string& peer) {
  if (!isCanonicalIdentifier(peer)) throw ConversationHistoryFailure::invalidRecord();
  SentByPeer sent;
  // The newest receipt that names its sender's key, else any receipt.
  HistoryStatement receipts(*statements,
                            "SELECT sender_key FROM message_receipts WHERE peer=? "
                            "ORDER BY sender_key IS NULL,seq DESC LIMIT 1");
  receipts.bindText(1, peer);
  if (receipts.step()) {
    sent.held = true;
    auto key = receipts.columnBytesIfValid(0);
    if (key && key->size() == 32) sent.newestKey = std::move(key);
    return sent;
  }
  // The peer's records in order (peer_order) up to its first offer; a payload that is not such
  // JSON says nothing.
  HistoryStatement offers(*statements,
                          "SELECT 1 FROM records WHERE peer=? AND kind<>'message' AND "
                          "json_valid(CAST(payload AS TEXT)) AND "
                          "json_extract(CAST(payload AS TEXT),'$.outgoing') IS 0 LIMIT 1");
  offers.bindText(1, peer);
  sent.held = offers.step();
  return sent;
}

int64_t ConversationHistory::epoch(const std::string& peer) {
  if (!isCanonicalIdentifier(peer)) throw ConversationHistoryFailure::invalidRecord();
  HistoryStatement query(*statements, "SELECT generation FROM epochs WHERE peer=?");
  query.bindText(1, peer);
  return query.step() ? query.columnInt64(0) : 0;
}

int64_t ConversationHistory::clearConversation(
    const std::string& peer, const std::optional<std::vector<uint8_t>>& settings) {
  int64_t current = epoch(peer);
  if (current == std::numeric_limits<int64_t>::max()) {
    throw ConversationHistoryFailure::invalidRecord();
  }
  // The receipts stay: a text sent again after the clearing is not shown again.
  deleteConversation(*statements, peer, false);
  HistoryStatement raise(*statements, "INSERT OR REPLACE INTO epochs(peer,generation) VALUES(?,?)");
  raise.bindText(1, peer);
  raise.bindInt64(2, current + 1);
  raise.run();
  if (settings) setMetadata("settings", *settings);
  return current + 1;
}

void ConversationHistory::forgetPeer(const std::string& peer) {
  if (!isCanonicalIdentifier(peer)) throw ConversationHistoryFailure::invalidRecord();
  // As a clearing, and the receipts too: nothing of the peer stays to be counted on.
  deleteConversation(*statements, peer, true);
}

std::optional<int64_t> ConversationHistory::newestSequence(const std::string& peer) {
  if (!isCanonicalIdentifier(peer)) throw ConversationHistoryFailure::invalidRecord();
  // The last entry of the peer's part of peer_order: one step down the index.
  HistoryStatement query(*statements, "SELECT max(seq) FROM records WHERE peer=?");
  query.bindText(1, peer);
  if (!query.step() || query.columnIsNull(0)) return std::nullopt;
  return query.columnInt64(0);
}

std::vector<std::pair<int64_t, ConversationHistoryRecord>> ConversationHistory::smallRecords(
    const std::string& kind, const std::string& peer, size_t maxPayloadBytes) {
  if (!isCanonicalIdentifier(peer)) throw ConversationHistoryFailure::invalidRecord();
  // length() of a blob is read from the row's header: a large payload's pages stay unread.
  HistoryStatement query(*statements,
                         "SELECT seq,kind,peer,id,payload,unsettled FROM records WHERE peer=? AND "
                         "kind=? AND length(payload)<=? ORDER BY seq");
  query.bindText(1, peer);
  query.bindText(2, kind);
  query.bindInt64(3, static_cast<int64_t>(
                         std::min<size_t>(maxPayloadBytes, std::numeric_limits<int64_t>::max())));
  std::vector<std::pair<int64_t, ConversationHistoryRecord>> found;
  while (query.step()) {
    if (auto record = readRecordRow(query)) {
      found.emplace_back(query.columnInt64(0), std::move(*record));
    }
  }
  return found;
}

std::optional<ConversationHistoryRecord> ConversationHistory::smallRecord(const std::string& kind,
                                                                          const std::string& peer,
                                                                          const std::string& id,
                                                                          size_t maxPayloadBytes) {
  HistoryStatement query(*statements,
                         "SELECT seq,kind,peer,id,payload,unsettled FROM records WHERE kind=? AND "
                         "peer=? AND id=? AND length(payload)<=?");
  query.bindText(1, kind);
  query.bindText(2, peer);
  query.bindText(3, id);
  query.bindInt64(4, static_cast<int64_t>(
                         std::min<size_t>(maxPayloadBytes, std::numeric_limits<int64_t>::max())));
  if (!query.step()) return std::nullopt;
  return readRecordRow(query);
}

void ConversationHistory::deleteRecord(const std::string& kind, const std::string& peer,
                                       const std::string& id) {
  ConversationHistoryRecord key;
  key.kind = kind;
  key.peer = peer;
  key.id = id;
  const std::optional<int64_t> sequence = findRecord(*statements, key);
  if (!sequence) return;
  for (const char* sql : {
           "DELETE FROM attachment_sources WHERE seq=?",
           "DELETE FROM message_outbox WHERE seq=?",
           "DELETE FROM records WHERE seq=?",
       }) {
    HistoryStatement statement(*statements, sql);
    statement.bindInt64(1, *sequence);
    statement.run();
  }
}

}  // namespace velmorine::store
