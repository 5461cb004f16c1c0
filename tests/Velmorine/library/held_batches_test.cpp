#include "Velmorine/library/held_batches.h"

#include <gtest/gtest.h>

namespace velmorine::library {
namespace {

using transfer::TransferState;

// A batch of `contact`'s, outgoing unless said; `retryable` when it waits for the user to retry
// or cancel it.
transfer::RuntimeTransfer batch(std::string id, std::string contact, TransferState state,
                                bool retryable = false, bool outgoing = true) {
  transfer::RuntimeTransfer made;
  made.id = std::move(id);
  made.contactID = std::move(contact);
  made.peerID = made.contactID;
  made.state = state;
  made.outgoing = outgoing;
  if (retryable) made.canRetryQueued = true;
  return made;
}

struct HeldCase {
  const char* name;
  std::vector<transfer::RuntimeTransfer> transfers;
  std::set<std::string> held;
};

class HeldBatches : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldBatches, AreThoseQueuedAfterOneThatWaitsForTheUser) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.transfers = GetParam().transfers;
  EXPECT_EQ(batchesHeldBack(snapshot), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldBatches,
    ::testing::Values(
        HeldCase{"BehindAFailedOne",
                 {batch("a", "p", TransferState::failed, true),
                  batch("b", "p", TransferState::queued), batch("c", "p", TransferState::queued)},
                 {"b", "c"}},
        HeldCase{"BehindAnUnconfirmedOne",
                 {batch("a", "p", TransferState::unconfirmed, true),
                  batch("b", "p", TransferState::queued)},
                 {"b"}},
        // Another contact's batches go their own way.
        HeldCase{
            "NotBehindAnotherContactsOne",
            {batch("a", "p", TransferState::failed, true), batch("b", "q", TransferState::queued)},
            {}},
        // Queued before it, it went first.
        HeldCase{
            "NotBeforeIt",
            {batch("b", "p", TransferState::queued), batch("a", "p", TransferState::failed, true)},
            {}},
        // One that failed for good, or was cancelled, holds nothing back.
        HeldCase{"NotBehindOneThatEnded",
                 {batch("a", "p", TransferState::failed), batch("c", "p", TransferState::cancelled),
                  batch("b", "p", TransferState::queued)},
                 {}},
        // Behind one being sent, a batch is simply queued.
        HeldCase{
            "NotBehindOneBeingSent",
            {batch("a", "p", TransferState::transferring), batch("b", "p", TransferState::queued)},
            {}},
        HeldCase{"NotAnIncomingOne",
                 {batch("a", "p", TransferState::failed, true),
                  batch("b", "p", TransferState::queued, false, false)},
                 {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::library
