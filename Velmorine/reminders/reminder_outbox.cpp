/*
 * Keeps at most one waiting item per device in a map, each stamped with a rising serial. Every way
 * out first takes the item from the map and only then runs its send or reject closure, so a
 * closure may file or reject again without disturbing the outbox.
 */
#include "Velmorine/reminders/reminder_outbox.h"

#include <utility>

namespace velmorine::reminders {

namespace {

void run(const std::function<void()>& closure) {
  if (closure) closure();
}

}  // namespace

void ReminderOutbox::file(Item item) {
  network::DeviceID id = item.contact.device();
  Filed filed{std::move(item), nextSerial_++};
  // The old item is taken out here but rejected only after the new one is filed, so its reject
  // closure already sees the new item in place.
  std::optional<Item> replaced = take(id);
  items_.emplace(std::move(id), std::move(filed));
  if (replaced) run(replaced->reject);
}

std::vector<network::DeviceID> ReminderOutbox::waitingPeers() const {
  std::vector<network::DeviceID> peers;
  peers.reserve(items_.size());
  for (const auto& [id, filed] : items_) peers.push_back(id);
  return peers;
}

const ReminderOutbox::Item* ReminderOutbox::item(const network::DeviceID& device) const {
  const auto found = items_.find(device);
  return found == items_.end() ? nullptr : &found->second.item;
}

std::optional<ReminderOutbox::Item> ReminderOutbox::take(const network::DeviceID& device) {
  auto found = items_.find(device);
  if (found == items_.end()) return std::nullopt;
  Item item = std::move(found->second.item);
  items_.erase(found);
  return item;
}

void ReminderOutbox::resolve(const network::AuthenticatedPeer& peer, double now) {
  std::optional<Item> item = take(peer.contact.device());
  if (!item) return;
  // All three must hold to send: with deadline 10, now 10 rejects, while now 9.5 sends if contact
  // and key match.
  if (now < item->deadline && peer.contact == item->contact && peer.publicKey == item->key) {
    run(item->send);
  } else {
    run(item->reject);
  }
}

void ReminderOutbox::reject(const network::DeviceID& device) {
  if (std::optional<Item> item = take(device)) run(item->reject);
}

void ReminderOutbox::reject(const network::DeviceContact& contact) {
  const auto found = items_.find(contact.device());
  if (found == items_.end() || found->second.item.contact != contact) return;
  reject(contact.device());
}

void ReminderOutbox::expire(double now) {
  // The items as they stand now: one filed by a closure during the walk waits for the next.
  std::vector<std::pair<network::DeviceID, uint64_t>> present;
  present.reserve(items_.size());
  for (const auto& [id, filed] : items_) present.emplace_back(id, filed.serial);
  for (const auto& [id, serial] : present) {
    const auto found = items_.find(id);
    // Skips an entry that an earlier closure ended, or replaced with a newer item under the same
    // device, which has another serial.
    if (found == items_.end() || found->second.serial != serial) continue;
    if (found->second.item.deadline > now) continue;
    std::optional<Item> item = take(id);
    run(item->reject);
  }
}

void ReminderOutbox::rejectAll() {
  std::map<network::DeviceID, Filed> ended;
  // Swapping first leaves the outbox empty while the rejects run, so anything they file stays in
  // it.
  ended.swap(items_);
  for (auto& [id, filed] : ended) run(filed.item.reject);
}

}  // namespace velmorine::reminders
