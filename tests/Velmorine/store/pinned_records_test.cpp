// What the store keeps of its trust records as they change, the order in which pinned records
// give way and the records by the device each claims, is after every kind of change what the
// document derives anew.

#include "Velmorine/store/pinned_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "Velmorine/store/local_store.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

using core::Uuid;

// Builds a repeatable identifier whose last group is n padded with zeros to 12 digits, e.g. n = 7
// gives 4d1c0000-0000-4000-8000-000000000007. The parse result is dereferenced unchecked, so n
// must have at most 12 digits.
Uuid id(int n) {
  return *Uuid::parse("4d1c0000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                      std::to_string(n));
}

// Makes a journal change that trusts device under contact with a fixed key and logs a
// "first-trust" audit entry at date. It can also forget other contacts in the same change.
TrustChange pin(const std::string& contact, const Uuid& device, double date,
                std::vector<std::string> forgotten = {}) {
  TrustChange change;
  change.records.emplace(contact, TrustRecord{device, Bytes(32, 7), false, false});
  change.audit.push_back(SecurityAudit{Uuid::random(), Date{date}, device, "first-trust"});
  change.forgotten = std::move(forgotten);
  return change;
}

// Builds PinnedRecords and TrustIndex anew from the current document and compares them with what
// the store has kept through its changes. It checks the overall order and, for ids 1 to 9, each
// device's pins and claims.
void expectAsDerived(const LocalStore& store, const std::string& step) {
  const PinnedRecords derived(store.document());
  EXPECT_EQ(store.pinnedRecords().inOrder(), derived.inOrder()) << step;
  const TrustIndex claims(store.document().trust);
  // Claims are compared as ordered lists, so the kept index must also give the same order of
  // claims as the derived one.
  const auto contactsOf = [](const TrustIndex& index, const core::Uuid& device) {
    std::vector<std::string> contacts;
    for (const auto& claim : index.claimsOf(device)) contacts.push_back(claim.contact);
    return contacts;
  };
  for (int n = 1; n <= 9; ++n) {
    EXPECT_EQ(store.pinnedRecords().pinsOf(id(n)), derived.pinsOf(id(n))) << step << " " << n;
    EXPECT_EQ(contactsOf(store.trustIndex(), id(n)), contactsOf(claims, id(n))) << step << " " << n;
  }
}

// Mixes journaled changes with whole-document updates so that both ways of changing the store are
// checked. A check runs after every step.
TEST(PinnedRecords, KeptOrderIsTheDerivedOrderAfterEveryKindOfChange) {
  velmorine::testing::TemporaryFolder folder;
  LocalStore store(folder.path(), 6);
  const auto lower = [](int n) { return id(n).to_string(); };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"pins",
       [&] {
         // Dates run from 9 for n = 1 down to 5 for n = 5, so a higher n gets an earlier
         // first-trust date.
         for (int n = 1; n <= 5; ++n) store.journal(pin(lower(n), id(n), 10 - n));
       }},
      {"a pin under the upper-case spelling",
       [&] { store.journal(pin(identifierText(id(1)), id(1), 20)); }},
      {"a sighting", [&] { store.noteSeen(lower(5), Date{30}); }},
      {"a remembered name",
       [&] {
         // Copies an existing record and changes only its displayName, then journals the copy back
         // under the same contact.
         TrustChange change;
         auto record = store.document().trust.at(lower(2));
         record.displayName = "Desk";
         change.records.emplace(lower(2), record);
         store.journal(change);
       }},
      {"a pin taking another's place, its pin along",
       [&] { store.journal(pin(lower(6), id(6), 40, {lower(4)})); }},
      {"a forgotten spelling whose other spelling stays",
       [&] { store.journal(pin(lower(7), id(7), 41, {identifierText(id(1))})); }},
      {"a block, whole",
       [&] {
         // update hands the whole document to the callback instead of journaling a change, so the
         // kept structures must follow a whole write.
         store.update([&](StoreDocument& document) {
           document.trust.at(lower(3)).blocked = true;
           document.audit.push_back({Uuid::random(), Date{50}, id(3), "block"});
         });
       }},
      {"a verification, whole",
       [&] {
         store.update([&](StoreDocument& document) {
           document.trust.at(lower(2)).manuallyVerified = true;
           document.audit.push_back({Uuid::random(), Date{51}, id(2), "manually-verified"});
         });
       }},
      {"a decision in the audit alone",
       [&] {
         store.update([&](StoreDocument& document) {
           // Adds an audit decision about id(5) without touching any trust record.
           document.audit.push_back({Uuid::random(), Date{52}, id(5), "replace-trust"});
         });
       }},
      {"a sighting after a whole write", [&] { store.noteSeen(lower(1), Date{60}); }},
      {"a pin after a whole write", [&] { store.journal(pin(lower(8), id(8), 61, {lower(6)})); }},
      {"a contact kept apart in the place of another, whole",
       [&] {
         store.update([&](StoreDocument& document) {
           document.trust.erase(lower(5));
           // This identifier is built from fixed text rather than id(n), and its record claims
           // device 2 with a different key.
           const auto separate = *Uuid::parse("4d1c0000-0000-4000-8000-00000000aaaa");
           document.trust[separate.to_string()] = TrustRecord{id(2), Bytes(32, 8), false, false};
           document.audit.push_back({Uuid::random(), Date{62}, separate, "separate-contact"});
         });
       }},
      {"a record claiming another device, whole",
       [&] {
         // Changes only which device lower(3) claims, moving its claim from id(3) to id(9).
         store.update(
             [&](StoreDocument& document) { document.trust.at(lower(3)).claimedID = id(9); });
       }},
      {"a retirement, whole",
       [&] {
         store.update(
             [&](StoreDocument& document) { document.trust.at(lower(7)).retired = Date{62}; });
       }},
  };
  // Checks after every step, so the first step where the kept state differs from the derived state
  // is reported by its name.
  for (const auto& step : steps) {
    step.change();
    expectAsDerived(store, step.name);
  }
  // Only records nobody decided anything about remain (a retired one is the user's decision too),
  // least recently seen first.
  EXPECT_EQ(store.pinnedRecords().inOrder(), (std::vector<std::string>{lower(1), lower(8)}));
  // The order is [lower(1), lower(8)] and the predicate accepts only lower(1), so first returns
  // lower(8).
  EXPECT_EQ(store.pinnedRecords().first([&](const std::string& c) { return c == lower(1); }),
            lower(8));
  // With 1 as the second argument, no contact is returned.
  EXPECT_EQ(store.pinnedRecords().first([&](const std::string& c) { return c == lower(1); }, 1),
            std::nullopt);
  const auto contactsOf = [&](int n) {
    std::set<std::string> contacts;
    for (const auto& claim : store.trustIndex().claimsOf(id(n))) contacts.insert(claim.contact);
    return contacts;
  };
  // The separate contact's record claims id(2), so device 2 has two claims: that contact and
  // lower(2).
  EXPECT_EQ(contactsOf(2),
            (std::set<std::string>{"4d1c0000-0000-4000-8000-00000000aaaa", lower(2)}));
  // After the claimedID change, lower(3) is counted under id(9) and no longer under id(3).
  EXPECT_EQ(contactsOf(9), std::set<std::string>{lower(3)});
  EXPECT_TRUE(contactsOf(3).empty());
}

}  // namespace
}  // namespace velmorine::store
