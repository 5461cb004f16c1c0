#pragma once

// Attributes for clang's thread-safety analysis (-Wthread-safety). A serial queue is a
// capability: state confined to a queue is VEL_GUARDED_BY it, and SerialQueue::assert_current
// tells the analysis the queue is held from there on, so state touched off its queue does not
// build. Other compilers see nothing.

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
