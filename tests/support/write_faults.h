#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nidora::testing {

// Temporary files a write left in `dir` ("<name>.tmp…"): none once every
// write ended, whether it succeeded or failed.
inline std::vector<std::string> StrayTemporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) out.push_back(entry.path().filename());
  return out;
}

// While it lives, the process can open no more files (every descriptor in
// use, as a program leaking them ends up): creating any file fails.
class NoFreeFileDescriptors {
 public:
  NoFreeFileDescriptors() {
    getrlimit(RLIMIT_NOFILE, &old_);
    const int next = ::dup(0);
    ::close(next);
    rlimit none = old_;
    none.rlim_cur = static_cast<rlim_t>(next);
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFreeFileDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }
  NoFreeFileDescriptors(const NoFreeFileDescriptors&) = delete;
  NoFreeFileDescriptors& operator=(const NoFreeFileDescriptors&) = delete;

 private:
  rlimit old_ {};
};

// While it lives, a file cannot grow beyond `bytes`: a write fails part-way,
// as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_ {};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace nidora::testing
