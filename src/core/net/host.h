#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nidora::net {

// The server address as it goes into a URL's authority: a host name
// (letters, digits, "-", "_" and dots), an IPv4 address, or an IPv6 address
// written with or without brackets, optionally with a zone ("fe80::1%eth0"),
// which comes back in brackets with the zone escaped. Blanks around it are
// dropped. Anything that would change the request's target ("/", "#", "@",
// "?", a scheme, a port) is an error that names the text.
base::Result<std::string> UrlHost(std::string_view host);

// "scheme://host:port" for a validated host and a port in 1..65535.
base::Result<std::string> Origin(bool https, std::string_view host, std::int64_t port);

}  // namespace nidora::net
