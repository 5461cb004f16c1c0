/*
 * Implements the copy-on-write item list of a transfer, the rules that cut an incoming offer down
 * to its summary, and the JSON coding of transfer records. TransferItems keeps its vector behind a
 * shared_ptr: readers get that vector or one static empty vector, and every change goes through
 * own(), which copies the vector when another record still holds it. The RecordFields
 * specializations list each record's keys, which encodeRecord and decodeRecord follow, with two
 * local kinds for the state and the item list. The payload functions wrap the same coding as UTF-8
 * bytes.
 */
#include "Velmorine/transfer/runtime_transfer.h"

#include <string_view>

#include "Velmorine/network/device_contact_fields.h"
#include "Velmorine/store/record_fields.h"
#include "Velmorine/store/store_document.h"

namespace velmorine::transfer {

namespace {

// One static empty vector lets values() return a reference even when no list is held.
const std::vector<TransferDisplayItem>& noItems() {
  static const std::vector<TransferDisplayItem> none;
  return none;
}

}  // namespace

TransferItems::TransferItems(std::vector<TransferDisplayItem> items) {
  // An empty list stores no vector, so a default list and one built empty both hold null and
  // compare equal by pointer.
  if (!items.empty()) items_ = std::make_shared<std::vector<TransferDisplayItem>>(std::move(items));
}

TransferItems::TransferItems(std::initializer_list<TransferDisplayItem> items)
    : TransferItems(std::vector<TransferDisplayItem>(items)) {}

const std::vector<TransferDisplayItem>& TransferItems::values() const {
  return items_ ? *items_ : noItems();
}

// Gives a vector only this list may change: creates one when none is held, and copies it when
// use_count shows another holder; e.g. two records copied from one snapshot share a vector until
// one calls push_back, which then copies it.
std::vector<TransferDisplayItem>& TransferItems::own() {
  if (!items_) {
    items_ = std::make_shared<std::vector<TransferDisplayItem>>();
  } else if (items_.use_count() > 1) {
    items_ = std::make_shared<std::vector<TransferDisplayItem>>(*items_);
  }
  return *items_;
}

void TransferItems::push_back(TransferDisplayItem item) { own().push_back(std::move(item)); }

void TransferItems::reserve(std::size_t count) { own().reserve(count); }

void TransferItems::keepFirst(std::size_t count) {
  // Nothing is cut when the list holds count items or fewer; a count of 0 drops the vector, as an
  // empty list holds none.
  if (size() <= count) return;
  if (count == 0) {
    clear();
    return;
  }
  const auto& all = values();
  // A new vector, rather than erasing in place, leaves any sharer's list whole and keeps no
  // capacity for the dropped items.
  items_ = std::make_shared<std::vector<TransferDisplayItem>>(
      all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

bool isUnansweredOffer(const RuntimeTransfer& transfer) {
  // Incoming, ended, not committed, and with no location: a rejected offer ends with location
  // unset, while a committed receive fails the committed test.
  return !transfer.outgoing && isEnded(transfer.state) &&
         transfer.state != TransferState::committed && !transfer.location;
}

void summarise(RuntimeTransfer& transfer) {
  // Keeps at most kSummaryItems, so a rejected offer of 4,096 items stores only its first 8.
  if (isUnansweredOffer(transfer)) transfer.items.keepFirst(kSummaryItems);
}

bool keepsSummaryOnly(const RuntimeTransfer& transfer) {
  // Offering and pending incoming transfers still wait on our user, so only their summary is
  // stored.
  const bool waiting = !transfer.outgoing && (transfer.state == TransferState::offering ||
                                              transfer.state == TransferState::pending);
  return waiting || isUnansweredOffer(transfer);
}

namespace {

// The state as its raw text.
struct StateKind {
  using Value = TransferState;
  static store::OrderedJson write(Value state) { return rawValue(state); }
  static Value read(const store::Json& json, const std::string& path) {
    // An unknown raw text fails at its path rather than falling back to a default state.
    const std::optional<TransferState> known = transferStateFromRaw(store::readText(json, path));
    if (!known) store::failAt(path, "unknown transfer state");
    return *known;
  }
};

// The items as an array of their records.
struct ItemsKind {
  using List = store::kind::ListOf<store::kind::Object<TransferDisplayItem>>;
  using Value = TransferItems;
  static store::OrderedJson write(const Value& items) { return List::write(items.values()); }
  static std::string text(const Value& items) { return List::text(items.values()); }
  static Value read(const store::Json& json, const std::string& path) {
    // Goes through the TransferItems constructor, so an empty array stores no vector.
    return TransferItems(List::read(json, path));
  }
};

}  // namespace

}  // namespace velmorine::transfer

template <>
struct velmorine::store::RecordFields<velmorine::transfer::TransferDisplayItem> {
  using Item = transfer::TransferDisplayItem;
  static constexpr auto list = std::tuple{
      field<kind::Object<transfer::ContentEntry>>("entry", &Item::entry),
      field<kind::BytesText>("sourceBookmark", &Item::sourceBookmark),
  };
};

template <>
struct velmorine::store::RecordFields<velmorine::transfer::RuntimeTransfer> {
  using Transfer = transfer::RuntimeTransfer;
  static constexpr auto list = std::tuple{
      field<kind::Text>("id", &Transfer::id),
      network::deviceContactField(&Transfer::contact),
      field<kind::Text>("name", &Transfer::name),
      field<kind::Boolean>("outgoing", &Transfer::outgoing),
      field<kind::Unsigned>("totalBytes", &Transfer::totalBytes),
      field<kind::Unsigned>("bytes", &Transfer::bytes),
      field<transfer::StateKind>("state", &Transfer::state),
      field<kind::Text>("error", &Transfer::error),
      field<kind::Text>("location", &Transfer::location),
      field<kind::Integer>("itemCount", &Transfer::itemCount),
      field<transfer::ItemsKind>("items", &Transfer::items),
      field<kind::Time>("createdAt", &Transfer::createdAt),
      field<kind::Boolean>("canRetryQueued", &Transfer::canRetryQueued),
  };
  // Runs after every field is read; an absent location is allowed, present but empty text is
  // refused.
  static void afterReading(const Transfer& transfer, const FieldReader& object) {
    // A URL is never empty text.
    if (transfer.location && transfer.location->empty()) object.fail("location", "empty URL");
  }
};

namespace velmorine::transfer {

store::OrderedJson encodeJson(const TransferDisplayItem& item) { return store::encodeRecord(item); }

TransferDisplayItem decodeTransferDisplayItem(const store::Json& value, const std::string& path) {
  return store::decodeRecord<TransferDisplayItem>(store::FieldReader(value, path));
}

store::OrderedJson encodeJson(const RuntimeTransfer& transfer) {
  return store::encodeRecord(transfer);
}

RuntimeTransfer decodeRuntimeTransfer(const store::Json& value, const std::string& path) {
  return store::decodeRecord<RuntimeTransfer>(store::FieldReader(value, path));
}

std::vector<uint8_t> encodeRuntimeTransferPayload(const RuntimeTransfer& transfer) {
  std::string text;
  try {
    text = store::encodeRecordText(transfer);
  } catch (const store::OrderedJson::exception& error) {
    throw store::StoreEncodingError(std::string("transfer: ") + error.what());
  }
  return {text.begin(), text.end()};
}

RuntimeTransfer decodeRuntimeTransferPayload(std::span<const uint8_t> payload) {
  // The bytes are viewed as text in place, then parsed and decoded with the default path
  // "transfer".
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  return decodeRuntimeTransfer(store::parseStoreJson(text));
}

}  // namespace velmorine::transfer
