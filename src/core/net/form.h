#pragma once

#include <map>
#include <string>

namespace nidora::net {

// Form encoding of query pairs in key order: letters, digits and "-_.~" as
// they are, a blank as "+", every other byte as %XX (upper-case hex).
std::string EncodeForm(const std::map<std::string, std::string>& query);

}  // namespace nidora::net
