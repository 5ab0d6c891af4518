#pragma once

namespace nidora::app {

// Before any thread starts. A write to a peer that went away (a local or
// network socket) fails with EPIPE instead of ending the program, and the
// signals that ask a program to end (SIGTERM when the session ends, SIGINT
// and SIGHUP from its terminal; not one that the starter set to be ignored)
// are kept for QuitOnEndSignals instead of ending the process at once.
void HoldEndSignals();

// With the toolkit up: each of those signals quits the event loop as the
// window's close does, so what follows the loop (the last writes, the sign
// out of the servers) runs for them too. One received before is acted on as
// soon as the loop runs.
void QuitOnEndSignals();

}  // namespace nidora::app
