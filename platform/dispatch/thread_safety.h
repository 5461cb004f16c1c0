#pragma once

// Attributes for clang's thread-safety analysis (-Wthread-safety). A serial queue is a
// capability: state confined to a queue is VEL_GUARDED_BY it, and SerialQueue::assert_current
// tells the analysis the queue is held from there on, so state touched off its queue does not
// build. Other compilers see nothing.
//
// Steps that only ever run on their queue say VEL_REQUIRES(queue_) in their declaration; the
// closures that bring work onto the queue (posted work, timers, a session's handlers, a part's
// delegate) assert it once on arrival, and the analysis carries it from there.
//
// A part of the runtime (the history, texts, transfers, snapshots...) keeps its state, and its
// references to the other parts, guarded by the queue it was given, and its holder keeps the part
// itself guarded by the holder's queue: every reach into a part goes through a guarded member, so
// it builds only where the holder's queue is held. The part's private steps require its queue;
// its public operations do not: the analysis compares capabilities by their spelling, so the
// part's `queue_` (a reference to the runtime's queue) is another capability than the runtime's
// own `queue_`, and no caller could show it held. Each operation asserts its queue at run time
// instead. No shared capability stands for "the runtime's queue": it would let the holder of any
// queue satisfy it. What a part hands out by reference requires the part's queue, which its
// caller asserts through the part (HistoryDesk::assertOnQueue, TrustDesk::assertOnQueue), so the
// reference is never taken where the queue is not held.

#if defined(__clang__)
#define VEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEL_THREAD_ANNOTATION(x)
#endif

#define VEL_CAPABILITY(name) VEL_THREAD_ANNOTATION(capability(name))
#define VEL_GUARDED_BY(x) VEL_THREAD_ANNOTATION(guarded_by(x))
#define VEL_PT_GUARDED_BY(x) VEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define VEL_REQUIRES(...) VEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VEL_ASSERT_CAPABILITY(x) VEL_THREAD_ANNOTATION(assert_capability(x))
#define VEL_RETURN_CAPABILITY(x) VEL_THREAD_ANNOTATION(lock_returned(x))
#define VEL_NO_THREAD_SAFETY_ANALYSIS VEL_THREAD_ANNOTATION(no_thread_safety_analysis)
