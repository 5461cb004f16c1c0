/*
 * Keeps, for one workspace model, the set of its transfer cards and the subsets that await a
 * container or show a queued batch. On each published snapshot it calls followSnapshot on every
 * card if the language changed, else only on the awaiting and queued ones. `remove` drops a card
 * from all three sets, so a removed card is never followed.
 */
#include "Velmorine/library/transfer_card_hub.h"

#include <vector>

#include "Velmorine/library/transfer_card.h"
#include "Velmorine/workspace/workspace_model.h"

namespace velmorine::library {

// Reuses a hub among the model's direct children; otherwise the new hub is parented to the model,
// which then owns it.
TransferCardHub& TransferCardHub::of(workspace::WorkspaceModel& model) {
  if (auto* hub = model.findChild<TransferCardHub*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *hub;
  }
  return *new TransferCardHub(model);
}

TransferCardHub::TransferCardHub(workspace::WorkspaceModel& model)
    : QObject(&model), model_(model), language_(model.snapshot().preferences.language) {
  connect(&model_, &workspace::WorkspaceModel::snapshotPublished, this,
          &TransferCardHub::snapshotPublished);
}

void TransferCardHub::add(TransferCard* card) { cards_.insert(card); }

bool TransferCardHub::heldBack(const std::string& transferID) const {
  return model_.snapshot().heldBatches.contains(transferID);
}

void TransferCardHub::remove(TransferCard* card) {
  cards_.erase(card);
  awaiting_.erase(card);
  queued_.erase(card);
}

namespace {

// Inserting twice or erasing an absent card is harmless, because the sets ignore both.
void keepIf(std::set<TransferCard*>& cards, TransferCard* card, bool kept) {
  if (kept) {
    cards.insert(card);
  } else {
    cards.erase(card);
  }
}

}  // namespace

void TransferCardHub::setAwaiting(TransferCard* card, bool awaiting) {
  keepIf(awaiting_, card, awaiting);
}

void TransferCardHub::setQueued(TransferCard* card, bool queued) { keepIf(queued_, card, queued); }

void TransferCardHub::snapshotPublished() {
  const bool languageChanged = model_.snapshot().preferences.language != language_;
  language_ = model_.snapshot().preferences.language;
  // A card's refresh may change which cards wait: the cards are taken first.
  std::set<TransferCard*> following = languageChanged ? cards_ : awaiting_;
  if (!languageChanged) following.insert(queued_.begin(), queued_.end());
  if (following.empty()) return;
  const std::vector<TransferCard*> cards(following.begin(), following.end());
  for (TransferCard* card : cards) {
    // Skips a card that an earlier card's refresh removed from the hub.
    if (cards_.contains(card)) card->followSnapshot();
  }
}

}  // namespace velmorine::library
