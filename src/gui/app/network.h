#pragma once

#include "tasks/tasks.h"

namespace nidora::app {

// The program's one network thread: every HTTP request (the transport
// module's one access manager, with its connection cache) and the push
// socket run there, so that none waits for the UI thread's paints.
tasks::CallDispatcher* NetworkThread();

// Makes the core's requests go through the transport module, loaded with
// the first request, on the network thread.
void InstallTransport();

// Loads the transport module and readies the toolkit's TLS support, on the
// calling thread (a background one), and makes the transport: the first
// request then costs it nothing of that.
void PrepareTransport();

}  // namespace nidora::app
