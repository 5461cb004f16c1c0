#pragma once

// Why nothing can be sent to a contact now, as the user reads it: one rule for Send, the line
// beside it and its shortcut.

#include <optional>
#include <string_view>

#include "Velmorine/runtime/runtime_snapshot.h"

namespace velmorine::workspace {

struct SendRefusal {
  std::string_view key;  // the text that says why
};

// The first that applies, one case for each standing of the contact: blocked ("send.blocked"); a
// changed key the user has not settled ("send.keyChanged", "send.keyUnconfirmed" for a lost
// record; "...Cancelled" while `decisionPutOff`, the user having put its banner away, so that the
// line says how to bring it back); out of reach while networking is paused ("send.networkPaused":
// the runtime sends nothing then, queued or not); out of reach with no outbox to wait in
// ("send.offline"). None when a text could go.
std::optional<SendRefusal> sendRefusalFor(const runtime::RuntimePeer& peer,
                                          const runtime::RuntimeSnapshot& snapshot,
                                          bool decisionPutOff);

}  // namespace velmorine::workspace
