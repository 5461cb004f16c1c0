/*
 * Maps each TransferState to the text it is stored as and back, through one table that both
 * directions search linearly, and sorts states into ended and still running.
 */
#include "Velmorine/transfer/transfer_state.h"

#include <array>
#include <utility>

namespace velmorine::transfer {

namespace {

// Both lookups walk this table, so a new state needs its pair here, and the texts must stay
// distinct because transferStateFromRaw returns the first match.
constexpr std::array<std::pair<TransferState, std::string_view>, 12> kStateRawValues = {{
    {TransferState::queued, "queued"},
    {TransferState::offering, "offering"},
    {TransferState::offered, "offered"},
    {TransferState::pending, "pending"},
    {TransferState::accepting, "accepting"},
    {TransferState::transferring, "transferring"},
    {TransferState::awaitingCommit, "awaitingCommit"},
    {TransferState::committed, "committed"},
    {TransferState::unconfirmed, "unconfirmed"},
    {TransferState::rejected, "rejected"},
    {TransferState::cancelled, "cancelled"},
    {TransferState::failed, "failed"},
}};

}  // namespace

std::string_view rawValue(TransferState state) {
  for (const auto& [candidate, raw] : kStateRawValues) {
    if (candidate == state) return raw;
  }
  // Reached only by a value outside the table, which then has an empty text.
  return "";
}

std::optional<TransferState> transferStateFromRaw(std::string_view raw) {
  for (const auto& [state, candidate] : kStateRawValues) {
    if (candidate == raw) return state;
  }
  // The match is exact: "Queued" is not "queued", and unknown text yields nothing rather than a
  // default state.
  return std::nullopt;
}

bool isEnded(TransferState state) {
  switch (state) {
    case TransferState::committed:
    case TransferState::unconfirmed:
    case TransferState::rejected:
    case TransferState::cancelled:
    case TransferState::failed:
      return true;
    case TransferState::queued:
    case TransferState::offering:
    case TransferState::offered:
    case TransferState::pending:
    case TransferState::accepting:
    case TransferState::transferring:
    case TransferState::awaitingCommit:
      return false;
  }
  // Reached only by a value that is none of the enumerators, and such a value counts as still
  // running.
  return false;
}

}  // namespace velmorine::transfer
