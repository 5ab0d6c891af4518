/*
 * Holds one process-wide delay, 1000 ms until it is set, in an atomic that threads can share.
 */
#include "components/timing.h"

#include <atomic>

namespace nidora::components {

namespace {
std::atomic<long long> gReadBackDelayMs{1000};
}

std::chrono::milliseconds ReadBackDelay() { return std::chrono::milliseconds(gReadBackDelayMs.load()); }
void SetReadBackDelay(std::chrono::milliseconds delay) { gReadBackDelayMs.store(delay.count()); }

}  // namespace nidora::components
