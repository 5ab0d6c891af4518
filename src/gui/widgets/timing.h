#pragma once

#include <chrono>

namespace nidora::widgets {

// The pause between a command that the server accepted and reading the
// device back (1 s): servers apply a switch a moment after answering.
std::chrono::milliseconds ReadBackDelay();
// Tests shorten it; nothing else changes it.
void SetReadBackDelay(std::chrono::milliseconds delay);

}  // namespace nidora::widgets
