// libFuzzer target: config.json parsing. Whatever parses must survive a
// write and a second read unchanged (passwords are never written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/config/app_config.h"

using namespace nidora::backend::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseConfig(text);
  if (!parsed) return 0;
  const std::string written = EncodeConfig(*parsed);
  if (written.find("\"password\": ") != std::string::npos) std::abort();  // never as a member
  auto again = ParseConfig(written);
  if (!again) std::abort();
  for (auto& b : parsed->Backends) b.Password.clear();
  // Invalid UTF-8 is written as U+FFFD, so only valid texts must come back equal.
  if (EncodeConfig(*again) != written) std::abort();
  return 0;
}
