#pragma once

#include <functional>

#include "net/transport.h"

// The toolkit module that carries the transport (Qt Network), and how it is
// entered: loaded when the first request is made, so that a program showing
// only the demo never maps the network libraries.

namespace nidora::net {

// Runs a job on the network thread, in the order posted.
using NetworkPost = std::function<void(std::function<void()>)>;

}  // namespace nidora::net

// A new engine whose requests and hand-shakes run on the thread `post`
// hands jobs to (null: a thread of the module's own). `prepare`, once, readies
// the toolkit's TLS support on the calling thread.
extern "C" nidora::net::Engine* nidora_http_engine_new(const nidora::net::NetworkPost* post);
extern "C" void nidora_http_prepare();
