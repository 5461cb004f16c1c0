// What the history keeps of offers nobody accepted: each row a summary, and per contact only the
// newest few, the older ones deleted with whatever the window and the engine still held of them.

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/transfer_desk.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

// A summary's payload stays far below this (eight paths of at most 1,024 bytes, escaped, and the
// offer's name); rows above it are whole records of accepted transfers and are never read here.
constexpr std::size_t kSummaryPayloadBytes = 1 << 20;

}  // namespace

std::vector<std::pair<int64_t, std::string>> TransferDesk::storedUnansweredOffers(
    const std::string& conversation) {
  assertOnRuntimeQueue(queue_);
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const auto& [sequence, record] :
       history_.smallTransferRecords(conversation, kSummaryPayloadBytes)) {
    try {
      if (transfer::isUnansweredOffer(transfer::decodeRuntimeTransferPayload(record.payload))) {
        rows.emplace_back(sequence, record.id);
      }
    } catch (const store::StoreDecodingError&) {
      // A row that does not read is not one of these; the pages report it.
    }
  }
  return rows;
}

void TransferDesk::keepUnansweredOfferRows(const transfer::RuntimeTransfer& transfer) {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return;
  if (!transfer::isUnansweredOffer(transfer)) {
    unansweredOffers_.remove(conversationOf(transfer.contact), lowered(transfer.id));
    return;
  }
  const auto order = history_.placeOf(transferKey(transfer));
  if (!order) return;
  const std::string conversation = conversationOf(transfer.contact);
  history_.runAgainst(
      "keepUnansweredOfferRows",
      [&]() VEL_REQUIRES(runtimeQueue) {
        if (!unansweredOffers_.known(conversation)) {
          unansweredOffers_.learn(conversation, storedUnansweredOffers(conversation));
        }
        for (const auto& id : unansweredOffers_.add(conversation, *order, lowered(transfer.id))) {
          forgetOfferRow(conversation, id);
        }
      },
      OnHistoryFailure::markOnly);
}

bool TransferDesk::holdsUnansweredOffer(const std::string& conversation, const std::string& id) {
  assertOnRuntimeQueue(queue_);
  const auto record = history_.smallTransferRecord(conversation, id, kSummaryPayloadBytes);
  if (!record) return false;
  try {
    return transfer::isUnansweredOffer(transfer::decodeRuntimeTransferPayload(record->payload));
  } catch (const store::StoreDecodingError&) {
    return false;
  }
}

void TransferDesk::forgetOfferRow(const std::string& conversation, const std::string& id) {
  assertOnRuntimeQueue(queue_);
  // The identifier may have been offered again since, and taken: that row is no summary to
  // prune, whatever the list remembered.
  if (!holdsUnansweredOffer(conversation, id)) return;
  // Still busy on the io queue: the row stays rather than be written again.
  if (engine_) {
    engine_->assertOnQueue();
    if (!engine_->forgetEndedWork(id)) return;
  }
  history_.deleteTransferRecord(conversation, id);
}

void TransferDesk::forgetUnansweredOffers(const std::string& conversation) {
  assertOnRuntimeQueue(queue_);
  unansweredOffers_.forget(conversation);
}

}  // namespace velmorine::runtime
