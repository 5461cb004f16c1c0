#pragma once

// The head of the tests in which a runtime meets scripted peers over loopback: the runtime and
// its world, the peers, and the history seeded before a start.

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {

using testing::RuntimeOptions;
using testing::RuntimeWorld;
using testing::ScriptedPeer;
using testing::TestRuntime;

}  // namespace velmorine::runtime
