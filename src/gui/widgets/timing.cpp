/*
 * Keeps one process-wide delay as milliseconds in an atomic, so threads can read and set it
 * without a lock.
 */
#include "widgets/timing.h"

#include <atomic>

namespace nidora::widgets {

namespace {
std::atomic<long long> gReadBackDelayMs{1000};
}

std::chrono::milliseconds ReadBackDelay() { return std::chrono::milliseconds(gReadBackDelayMs.load()); }
void SetReadBackDelay(std::chrono::milliseconds delay) { gReadBackDelayMs.store(delay.count()); }

}  // namespace nidora::widgets
