#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace nidora::update {

// The version the program reports to the update endpoint.
inline constexpr char kCurrentVersion[] = "0.2";

// The endpoint's answer.
struct Info {
  bool Available = false;     // "update_available"
  std::string Version;        // "latest_version"
  std::string ReleaseDate;    // "release_date"
  std::string Changelog;      // "changelog"

  friend bool operator==(const Info&, const Info&) = default;
};

// Where the question goes and the key it carries (build settings unless a
// test points it elsewhere).
struct Endpoint {
  std::string url;
  std::string apiKey;
};
Endpoint DefaultEndpoint();

// The local time zone's IANA name ("Europe/Rome"); "UTC" when the system
// names none.
std::string Timezone();
// The operating system of this build as the endpoint knows it ("linux").
std::string_view Platform();

// The query the endpoint receives: manual, platform, tz and version, in that
// order, form-encoded. Nothing else about the user or the machine is sent.
std::string BuildQuery(std::string_view version, bool manual);

// Decodes the endpoint's JSON object; missing keys stay empty or false.
base::Result<Info> DecodeInfo(std::string_view body);

// Asks the endpoint once (10 s at most, or less when `ctx` ends sooner).
// Blocks: call it on a background task.
base::Result<Info> Check(const base::Context& ctx, std::string_view version, bool manual,
                         const Endpoint& endpoint = DefaultEndpoint());

}  // namespace nidora::update
