/*
 * Checks a server address as typed and writes it in the form a URL needs. UrlHost trims it, then
 * tries IPv6, IPv4 and host name in that order, and the first form that fits the text's shape
 * decides: a failure there is final. Origin builds on it, adding the scheme and a checked port.
 * Errors come back as results, quoting the address before trimming.
 */
#include "net/host.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/printf.h"

namespace nidora::net {

using base::Fail;

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool validName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  // One final dot is dropped; "." alone then leaves an empty label and is refused.
  if (h.back() == '.') h.remove_suffix(1);  // a fully qualified name
  std::size_t start = 0;
  // <= lets the empty label after a last dot be seen: "a.." is cut to "a.", whose second label
  // starts at 2, the size, and fails.
  while (start <= h.size()) {
    const std::size_t dot = std::min(h.find('.', start), h.size());
    const std::string_view label = h.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), isNameChar)) return false;
    start = dot + 1;
  }
  return true;
}

bool allDigitsAndDots(std::string_view h) {
  return std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

base::Error invalidHost(std::string_view host) {
  return base::Error(base::Sprintf(
      "indirizzo del server non valido: \"%s\" (scrivere solo un nome, un indirizzo IPv4 o IPv6, senza "
      "protocollo, porta o percorso)",
      std::string(host)));
}

}  // namespace

base::Result<std::string> UrlHost(std::string_view raw) {
  const std::string_view host = trim(raw);
  if (host.empty()) return Fail(base::Error("indirizzo del server mancante"));

  std::string_view v6 = host;
  const bool bracketed = host.front() == '[';
  if (bracketed) {
    if (host.size() < 3 || host.back() != ']') return Fail(invalidHost(raw));
    v6 = host.substr(1, host.size() - 2);
  }
  // Any colon means IPv6, so "host:80" ends up in inet_pton and is refused instead of passing as a
  // name with a port.
  if (bracketed || host.find(':') != std::string_view::npos) {
    std::string_view zone;
    if (const auto pct = v6.find('%'); pct != std::string_view::npos) {
      zone = v6.substr(pct + 1);
      v6 = v6.substr(0, pct);
      // A zone already escaped for a URL ("%25eth0") is taken as well.
      if (zone.starts_with("25")) zone.remove_prefix(2);
      if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) { return isNameChar(c) || c == '.'; }))
        return Fail(invalidHost(raw));
    }
    in6_addr addr{};
    if (inet_pton(AF_INET6, std::string(v6).c_str(), &addr) != 1) return Fail(invalidHost(raw));
    std::string out = "[" + std::string(v6);
    // The "%" before a zone must itself be escaped in a URL: fe80::1%eth0 becomes
    // [fe80::1%25eth0].
    if (!zone.empty()) out += "%25" + std::string(zone);
    out += "]";
    return out;
  }
  if (allDigitsAndDots(host)) {
    in_addr addr{};
    if (inet_pton(AF_INET, std::string(host).c_str(), &addr) != 1) return Fail(invalidHost(raw));
    return std::string(host);
  }
  if (!validName(host)) return Fail(invalidHost(raw));
  return std::string(host);
}

base::Result<std::string> Origin(bool https, std::string_view host, std::int64_t port) {
  auto h = UrlHost(host);
  if (!h) return Fail(h.error());
  if (port < 1 || port > 65535)
    return Fail(base::Error(base::Sprintf("porta del server non valida: %d (deve essere tra 1 e 65535)",
                                          static_cast<long long>(port))));
  return base::Sprintf("%s://%s:%d", https ? "https" : "http", *h, static_cast<long long>(port));
}

}  // namespace nidora::net
