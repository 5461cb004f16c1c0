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
// The analysis compares capabilities by their spelling: a part holding its owner's queue by
// reference names it `queue_`, its owner `*queue_`, and to the analysis they are two. A library
// whose parts all run on one queue guards their state with one role instead (queue_role.h):
// every operation that must run there requires the role, so a part's operation reached off the
// queue does not build whoever calls it, the part itself included. The role is asserted only
// together with the queue's run-time check, so holding it still means running on that queue. What
// the analysis cannot see stays on the run-time check: a reference or pointer taken on the queue
// and used on another thread (unless what it points to requires the role itself), a member left
// unguarded, and two instances of one library in a process, which share the role.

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
