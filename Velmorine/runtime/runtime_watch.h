#pragma once

// What tools that watch a runtime from outside (the headless driver, the benchmarks) read of
// it: its sessions and what its store and history hold. Copies, made on the runtime's queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/protocol/uuid.h"
#include "platform/net/endpoint.h"

namespace velmorine::runtime {

struct SessionSummary {
  core::Uuid id;
  // The peer's wire ID and process nonce, once it authenticated.
  std::optional<std::string> peer;
  std::optional<std::string> nonce;
  bool closed = false;
  bool dialled = false;
  // The peer's session that the runtime sends on.
  bool active = false;
  uint32_t purpose = 0;
  size_t queuedBytes = 0;
  bool readingPaused = false;
  std::optional<platform::Endpoint> local;
  std::optional<platform::Endpoint> remote;
};

// The runtime's sessions, whether they are attempts or the active ones; and how many dials are
// under way.
struct SessionsSummary {
  std::vector<SessionSummary> sessions;
  size_t attempts = 0;
  size_t activePeers = 0;
};

// The receives the store holds as pending, by key, the transfers of its received index and the
// contacts it holds trust records for, with the names kept in them; empty before the store is
// open. And the rows the history has
// inserted, changed or deleted since it opened, by which a benchmark weighs what each message or
// transfer costs it.
struct StoreSummary {
  bool open = false;
  std::vector<std::string> pendingReceives;
  std::vector<core::Uuid> received;
  std::vector<std::string> trusted;
  std::map<std::string, std::string> keptNames;  // by contact, for the records that keep one
  int64_t historyChanges = 0;
};

}  // namespace velmorine::runtime
