#pragma once

// The network status as the welcome card, the network settings and the sidebar say it.

#include <QString>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/widgets/text_environment.h"

namespace velmorine::workspace {

// The text of the network's status, except that a search which has found devices says how
// many are there rather than that it is still looking. While a changed key waits, the
// snapshot's status names the change; the line goes on saying the network's state.
QString networkStatusText(const widgets::TextEnvironment& environment,
                          const runtime::RuntimeSnapshot& snapshot);

// Whether the status says that the program cannot reach the network (no usable connection,
// access refused or unknown, networking that failed to start): only then does the line that it
// needs access to the local network stand under the status, and the sidebar says the status
// instead of whether networking is on.
bool networkUnreachable(const runtime::RuntimeSnapshot& snapshot);

// Whether trying networking again may change anything: the network cannot be reached, or some
// of its connections could not be used.
bool networkRetryOffered(const runtime::RuntimeSnapshot& snapshot);

}  // namespace velmorine::workspace
