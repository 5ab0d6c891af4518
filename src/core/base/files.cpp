/*
 * Reads, replaces and removes files with POSIX calls and creates directories through
 * std::filesystem, turning failures into errors that name the operation and path. The replacing
 * write depends on its order: create a temporary file beside the target, set its mode, write,
 * flush, close, rename.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace nidora::base {

namespace {

// Taking errno by value keeps the reason intact while the text is built.
Error sysError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Closes the descriptor on scope exit; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::optional<std::string>> ReadWholeFile(const std::string& path, bool* openFailed) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (openFailed != nullptr) *openFailed = f.fd < 0;
  if (f.fd < 0) {
    // A missing file counts as success, yet `openFailed` is already true for it.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(sysError("open", path, errno));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool keepExistingMode) {
  if (keepExistingMode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  const std::string tmp = path + ".tmp";
  // A stale temporary file (left by a crash) is replaced; a directory in the
  // way makes the unlink fail and the open below report it.
  ::unlink(tmp.c_str());
  // O_EXCL makes this create a new file or fail, so it can't write into an existing one.
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (f.fd < 0) return Fail(sysError("open", tmp, errno));

  auto fail = [&](std::string_view op, int err) {
    ::close(f.fd);
    // Stops the destructor from closing the same number twice, when another thread may have reused
    // it.
    f.fd = -1;
    ::unlink(tmp.c_str());
    return Fail(sysError(op, tmp, err));
  };
  // open() applies the umask, so 0666 may arrive as 0644; this sets the exact mode.
  if (::fchmod(f.fd, mode) != 0) return fail("chmod", errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    // write() may accept only part of the data, so the loop continues with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushing must precede the rename, or a crash could leave the new name on incomplete data.
  if (::fsync(f.fd) != 0) return fail("sync", errno);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(sysError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(Error("rename " + tmp + " " + path + ": " + std::strerror(err)));
  }
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(sysError("remove", path, errno));
  return {};
}

Result<void> MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Fail(Error("mkdir " + path + ": " + ec.message()));
  return {};
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty folder yields the bare name, not "/name".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace nidora::base
