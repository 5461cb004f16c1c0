#pragma once

// Outgoing batches go to a contact one at a time, in the order they were queued. One that failed
// or went unconfirmed waits for the user to retry or cancel it, and holds back every batch queued
// after it: those read that they wait for it, not "Queued" while the device is online and texts
// go. Every card asks this one rule, whichever host shows it.

#include <set>
#include <string>

#include "Velmorine/runtime/runtime_snapshot.h"

namespace velmorine::library {

// The identifiers of the queued batches held back, read in the snapshot's order of transfers.
std::set<std::string> batchesHeldBack(const runtime::RuntimeSnapshot& snapshot);

}  // namespace velmorine::library
