#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/device.h"

namespace nidora::sync {

// The last device list of a server, kept between runs so that the first
// frame can show it before the server answers. One file per server id; it
// holds what the cards show and nothing secret.
struct CachedList {
  std::vector<models::Device> devices;
  std::int64_t savedAt = 0;  // Unix seconds
};

inline constexpr int kListCacheVersion = 1;
// The largest file read back: a list of 10,000 devices of a real server's
// kinds takes some 6.6 MB (and 30 ms to decode); more than twice that is
// not a list this program saved.
inline constexpr std::size_t kMaxListCacheBytes = 16u << 20;

// The file's text for `devices` of server `server`, saved at `savedAt`.
std::string EncodeListCache(std::string_view server, std::int64_t savedAt, const std::vector<models::Device>& devices);
// The list in `text` when it is a cache of this version for server
// `server`; an error for anything else (another server, another version,
// a damaged file), which the caller ignores.
base::Result<CachedList> DecodeListCache(std::string_view text, std::string_view server);
// The text of the saved list in the file at `path`, for DecodeListCache:
// nullopt when there is none, an error for a file that cannot be used. Only
// a regular file of at most kMaxListCacheBytes is read (a FIFO or a device
// there is refused without waiting for it, a larger file without reading
// it). Blocks on the disk: never on the UI thread.
base::Result<std::optional<std::string>> ReadListCacheFile(const std::string& path);

// The metadata keys a cache can hold (every key of models/device.h).
const std::vector<std::string_view>& CacheableMetaKeys();

}  // namespace nidora::sync
