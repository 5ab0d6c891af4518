#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace nidora::base {

// The whole content of `path`; nullopt when the file does not exist. Other
// failures come back as "<op> <path>: <reason>"; `openFailed`, when given, tells
// whether the failure happened on opening (as opposed to reading).
Result<std::optional<std::string>> ReadWholeFile(const std::string& path, bool* openFailed = nullptr);

// The whole content of the regular file `path` (a symbolic link to one
// counts as one), of at most `maxBytes`; nullopt when there is no file.
// Anything else in its place (a FIFO, a device, a folder) is refused
// without waiting for it, and so is a larger file, without reading it.
Result<std::optional<std::string>> ReadRegularFile(const std::string& path, std::size_t maxBytes);

// Replaces `path` with `data` so that readers and crashes see either the old
// or the new content, never a mix, whoever else writes it at the same time:
// the bytes go to a temporary file of this write's own beside it
// (`path` + ".tmp-" and six random characters), are flushed to disk, and the
// temporary file is renamed over `path`. On any failure the temporary file
// is removed and the old file stays as it was. When `path` is a symbolic
// link, the file it leads to is the one replaced and the link stays (a link
// to nothing: the file it names is created). The new file gets `mode`, or
// the old file's permissions when `keepExistingMode` is set and the file
// exists.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             bool keepExistingMode = false);

// Removes a file; a missing file is not an error.
Result<void> RemoveFile(const std::string& path);

// Removes the temporary files that writes of `path` left behind (a crash
// between making one and renaming it over `path`, or an older version's
// `path` + ".tmp"). A write of `path` going on meanwhile fails.
void RemoveLeftoverTemporaries(const std::string& path);

// Creates a directory and its parents when missing.
Result<void> MakeDirs(const std::string& path);

// Joins a folder and a file name with "/".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace nidora::base
