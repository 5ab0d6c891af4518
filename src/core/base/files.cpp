#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

namespace {

// Symbolic links followed before giving up, as the kernel does for a path.
constexpr int kMaxLinks = 40;

// The file a write of `path` replaces: `path` itself, or, when it is a
// symbolic link (a file kept in a dotfiles folder), the file the chain of
// links ends at, so that the link stays a link. A link to nothing leads to
// the file it names, which the write creates.
Result<std::string> writeTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return Fail(sysError("stat", p, errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
      if (n < 0) return Fail(sysError("readlink", p, errno));
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed meanwhile
    }
    // A relative link is relative to the folder the link is in; the path is
    // not normalised, so ".." goes where the kernel would take it.
    const std::size_t slash = p.rfind('/');
    p = link.starts_with('/') || slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
  }
  return Fail(sysError("open", path, ELOOP));
}

std::string folderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  // Opened without waiting: a FIFO with no writer (or a device) would hold
  // the open, or every read, for as long as nobody writes to it.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(sysError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error(path + ": non è un file regolare"));
  const auto tooLarge = [&] { return Fail(Error(path + ": più grande di " + std::to_string(maxBytes) + " byte")); };
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // One byte past the bound is asked for: a file that grew meanwhile is
  // seen as too large, not cut.
  for (;;) {
    if (have == out.size()) {
      if (out.size() > maxBytes) return tooLarge();
      out.resize(std::min(maxBytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(f.fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > maxBytes) return tooLarge();
  out.resize(have);
  return std::optional<std::string>(std::move(out));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool keepExistingMode) {
  auto target = writeTarget(path);
  if (!target) return Fail(target.error());
  if (keepExistingMode) {
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  // A temporary file of this write's own, beside the file it replaces (the
  // rename stays within one folder): two writers, in this process or in
  // two, never write into one another's. It is made private (O_EXCL, 0600)
  // and given its mode only once it is ours.
  std::string tmp = *target + ".tmp-XXXXXX";
  Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) return Fail(sysError("open", tmp, errno));

  auto fail = [&](std::string_view op, int err) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    ::unlink(tmp.c_str());
    return Fail(sysError(op, tmp, err));
  };
  if (::fchmod(f.fd, mode) != 0) return fail("chmod", errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail("sync", errno);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(Error("rename " + tmp + " " + *target + ": " + std::strerror(err)));
  }
  // The rename itself is made durable with the folder. The new content is in
  // place whatever this says (some file systems cannot sync a folder), so a
  // failure here is not reported as a failed write.
  if (Fd dir{::open(folderOf(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(sysError("remove", path, errno));
  return {};
}

void RemoveLeftoverTemporaries(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = name + ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ec)) {
    const std::string other = entry.path().filename().string();
    if (other == name + ".tmp" || (other.size() == prefix.size() + 6 && other.starts_with(prefix)))
      ::unlink(entry.path().c_str());
  }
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
