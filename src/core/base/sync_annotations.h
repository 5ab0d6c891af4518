#pragma once

// Hands an ordering that a library provides, but ThreadSanitizer cannot see,
// to ThreadSanitizer: Qt's event queue, thread pool and blocking calls lock
// with futexes of their own, so without this every hand-over of data through
// them looks like a race. Outside ThreadSanitizer builds these do nothing.

#if defined(__SANITIZE_THREAD__)
#define NIDORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIDORA_THREAD_SANITIZER 1
#endif
#endif

#ifdef NIDORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace nidora::base {

// Everything this thread did so far happens before what another thread does
// after HappensAfter(token).
inline void HappensBefore([[maybe_unused]] const void* token) {
#ifdef NIDORA_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void HappensAfter([[maybe_unused]] const void* token) {
#ifdef NIDORA_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace nidora::base
