/*
 * Asks an HTTP endpoint whether a newer version exists and turns its JSON answer into an Info.
 * Check drives the rest: it adds BuildQuery's text to the URL, sends the key in a header and hands
 * the body of a 200 answer to DecodeInfo. The platform in the query is fixed at compile time,
 * while the time zone is looked up on each call. Failures come back as error results.
 */
#include "update/update_check.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/json.h"
#include "base/printf.h"
#include "net/form.h"
#include "net/http_client.h"
#include "nidora/build_config.h"

namespace nidora::update {

using base::Error;
using base::Fail;
using base::Result;
namespace dom = simdjson::dom;
namespace json = base::json;

Endpoint DefaultEndpoint() { return {build::kUpdateUrl, build::kUpdateApiKey}; }

namespace {
// A zone name as the tz database spells it: letters, digits and "/_-+".
bool looksLikeZone(std::string_view name) {
  // TZ may hold a file path instead of a name, so a leading slash and ".." are refused.
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != std::string_view::npos)
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '+'))
      return false;
  return true;
}
}  // namespace

std::string Timezone() {
  // TZ=":Europe/Rome" or "Europe/Rome" wins, as it does for the C library.
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    // A TZ of ":" alone leaves an empty name, which looksLikeZone refuses, and the search goes on
    // with the next source.
    if (name.front() == ':') name.remove_prefix(1);
    if (looksLikeZone(name)) return std::string(name);
  }
  // /etc/localtime links into the zone database on most distributions.
  std::error_code ec;
  // With ec, a missing file or one that is not a link sets an error instead of throwing.
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string path = target.string();
    if (auto at = path.find("zoneinfo/"); at != std::string::npos) {
      // 9 is the length of "zoneinfo/". In "/usr/share/zoneinfo/Europe/Rome" the match is at 11,
      // so the name starts at 20: "Europe/Rome".
      const std::string name = path.substr(at + 9);
      if (looksLikeZone(name)) return name;
    }
  }
  // Debian also writes the name into /etc/timezone.
  std::ifstream file("/etc/timezone");
  std::string name;
  if (file && std::getline(file, name) && looksLikeZone(name)) return name;
  return "UTC";
}

std::string_view Platform() {
#if defined(__ANDROID__)
  return "android";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  // Also the answer for systems not tested above, which is why Android needs its own branch.
  return "linux";
#endif
}

std::string BuildQuery(std::string_view version, bool manual) {
  // The map sorts by key, which gives the parameters their fixed order however they are listed
  // here.
  const std::map<std::string, std::string> query = {
      {"manual", manual ? "true" : "false"},
      {"platform", std::string(Platform())},
      {"tz", Timezone()},
      {"version", std::string(version)},
  };
  return net::EncodeForm(query);
}

Result<Info> DecodeInfo(std::string_view body) {
  json::ParserLease parser;
  auto root = json::Parse(*parser, body);
  if (!root) return Fail(Error::Wrap("update check: risposta non valida: %w", root.error()));
  if (root->type() != dom::element_type::OBJECT) return Fail("update check: la risposta non è un oggetto JSON");
  Info info;
  const dom::object obj = root->get_object().value_unsafe();
  for (const auto field : obj) {
    // Keys that match no branch are ignored, so extra fields in the answer do no harm.
    Result<void> r;
    if (json::KeyIs(field.key, "update_available")) r = json::ReadBool(field.value, "update_available", info.Available);
    else if (json::KeyIs(field.key, "latest_version")) r = json::ReadString(field.value, "latest_version", info.Version);
    else if (json::KeyIs(field.key, "release_date")) r = json::ReadString(field.value, "release_date", info.ReleaseDate);
    else if (json::KeyIs(field.key, "changelog")) r = json::ReadString(field.value, "changelog", info.Changelog);
    if (!r) return Fail(Error::Wrap("update check: %w", r.error()));
  }
  return info;
}

Result<Info> Check(const base::Context& ctx, std::string_view version, bool manual, const Endpoint& endpoint) {
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  // 1 << 20 is 1048576 bytes, or 1 MiB.
  options.maxBodyBytes = std::size_t{1} << 20;
  net::HttpClient client(options);
  net::Request request;
  // The "?" is added unconditionally, so endpoint.url must not already carry a query.
  request.url = endpoint.url + "?" + BuildQuery(version, manual);
  request.headers.push_back("X-Api-Key: " + endpoint.apiKey);
  auto response = client.Get(ctx, request);
  if (!response) return Fail(response.error());
  if (response->status != 200) return Fail(base::Sprintf("update check: risposta HTTP %d", response->status));
  return DecodeInfo(response->body);
}

}  // namespace nidora::update
