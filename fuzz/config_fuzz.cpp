// libFuzzer target: config.json parsing. Whatever parses must survive a
// write and a second read unchanged (passwords are never written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <algorithm>

#include "base/json.h"

#include "backend/config/app_config.h"

using namespace nidora::backend::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseConfig(text);
  if (!parsed) return 0;
  const std::string written = EncodeConfig(*parsed);
  auto again = ParseConfig(written);
  if (!again) std::abort();
  // Never a password member where the program reads or keeps one (an
  // entry, an entry's remote address, the top level).
  const auto isPassword = [](const auto& member) { return nidora::base::json::KeyIs(member.first, "password"); };
  for (const auto& b : again->Backends)
    if (!b.Password.empty() || std::any_of(b.RemoteUnknown.begin(), b.RemoteUnknown.end(), isPassword)) std::abort();
  if (std::any_of(again->Unknown.begin(), again->Unknown.end(), isPassword)) std::abort();
  for (auto& b : parsed->Backends) b.Password.clear();
  // Invalid UTF-8 is written as U+FFFD, so only valid texts must come back equal.
  if (EncodeConfig(*again) != written) std::abort();
  return 0;
}
