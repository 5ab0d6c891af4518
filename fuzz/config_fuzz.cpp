// libFuzzer target: config.json parsing. Whatever parses is written and read
// back: the second read gives the same configuration (a password typed into
// an entry is written back as it was until it is stored; no other password
// is ever written), the entries set aside for a repeated id stay set aside,
// and writing that configuration again gives the same bytes. The same holds
// after a server is removed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/config/app_config.h"
#include "base/json.h"

using namespace nidora::backend::config;

namespace {

[[noreturn]] void fail(const char* what, const std::string& written) {
  std::fprintf(stderr, "config round trip: %s\n--- written:\n%s\n", what, written.c_str());
  std::abort();
}

// Writes `config`, reads it back and checks that nothing changed.
void roundTrip(const AppConfig& config) {
  const std::string written = EncodeConfig(config);
  std::vector<LoadResult::Ignored> ignored;
  auto again = ParseConfig(written, &ignored);
  if (!again) fail("the written file does not parse", written);
  // Never a password member where the program keeps none (an entry's remote
  // address, the top level).
  const auto isPassword = [](const auto& member) { return nidora::base::json::KeyIs(member.first, "password"); };
  for (const auto& b : again->Backends)
    if (std::any_of(b.RemoteUnknown.begin(), b.RemoteUnknown.end(), isPassword)) fail("a password was written", written);
  if (std::any_of(again->Unknown.begin(), again->Unknown.end(), isPassword)) fail("a password was written", written);
  // The same configuration: a password typed into the file comes back as it
  // was, one the program holds from the secret store does not.
  AppConfig expected = config;
  for (auto& b : expected.Backends)
    if (!b.PasswordFromFile) b.Password.clear();
  if (!(*again == expected)) fail("the written file reads back to another configuration", written);
  if (ignored.size() != again->IgnoredBackends.size()) fail("ignored entries reported and kept differ", written);
  if (EncodeConfig(*again) != written) fail("a second write gives other bytes", written);
  // Once stored, no password is written at all.
  AppConfig stored = config;
  for (auto& b : stored.Backends) b.PasswordFromFile = false;
  auto none = ParseConfig(EncodeConfig(stored));
  if (!none) fail("the written file does not parse", EncodeConfig(stored));
  for (const auto& b : none->Backends)
    if (!b.Password.empty()) fail("a stored password was written", EncodeConfig(stored));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<LoadResult::Ignored> ignored;
  auto parsed = ParseConfig(text, &ignored);
  if (!parsed) return 0;
  if (ignored.size() != parsed->IgnoredBackends.size()) fail("ignored entries reported and kept differ", text);
  roundTrip(*parsed);
  // Removing a server (the first few, each on its own) leaves a file that
  // reads back the same too: an entry that was set aside is never one of
  // the servers afterwards.
  for (std::size_t i = 0; i < std::min<std::size_t>(parsed->Backends.size(), 4); ++i) {
    AppConfig removed = *parsed;
    removed.RemoveBackend(parsed->Backends[i].ID);
    roundTrip(removed);
  }
  return 0;
}
