#pragma once

// A role one serial queue plays for a whole library, as a capability of its own (see
// thread_safety.h): the analysis compares capabilities by their spelling, so state confined to
// a queue that several parts each hold by reference is guarded by one role object instead, and
// a part's operations can require it where the parts' own members name the queue differently.
// The role has no state; only the library that owns the queue asserts it, next to the queue's
// run-time check.

#include "platform/dispatch/thread_safety.h"

namespace velmorine::platform {

class VEL_CAPABILITY("queue role") QueueRole {};

}  // namespace velmorine::platform
