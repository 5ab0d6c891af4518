// libFuzzer target: config.json parsing. Whatever parses must survive a
// write and a second read unchanged (a password typed into an entry is
// written back as it was until it is stored; no other password is written).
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
  // A typed password comes back as it was; never a password member anywhere
  // else (an entry's remote address, the top level).
  const auto isPassword = [](const auto& member) { return nidora::base::json::KeyIs(member.first, "password"); };
  for (std::size_t i = 0; i < again->Backends.size(); ++i) {
    const auto& b = again->Backends[i];
    if (i < parsed->Backends.size() && b.Password != parsed->Backends[i].Password) std::abort();
    if (std::any_of(b.RemoteUnknown.begin(), b.RemoteUnknown.end(), isPassword)) std::abort();
  }
  if (std::any_of(again->Unknown.begin(), again->Unknown.end(), isPassword)) std::abort();
  // A password the program holds from the secret store is never written.
  AppConfig stored = *parsed;
  for (auto& b : stored.Backends) b.PasswordFromFile = false;
  auto none = ParseConfig(EncodeConfig(stored));
  if (!none) std::abort();
  for (const auto& b : none->Backends)
    if (!b.Password.empty()) std::abort();
  // Invalid UTF-8 is written as U+FFFD, so only valid texts must come back equal.
  if (EncodeConfig(*again) != written) std::abort();
  return 0;
}
