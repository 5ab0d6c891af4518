#include "modules/modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace nidora::modules {

namespace {

std::mutex& dirMu() {
  static std::mutex mu;
  return mu;
}
QString& extraDir() {
  static QString dir;
  return dir;
}

// The folder of the running program, read without the toolkit (this may
// run on any thread).
QString programDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return QString::fromStdString(exe.parent_path().string());
  return QCoreApplication::applicationDirPath();
}

}  // namespace

bool Load(const QString& file, std::initializer_list<std::pair<const char*, void**>> symbols, QString* error) {
  QStringList dirs;
  {
    std::lock_guard lock(dirMu());
    if (!extraDir().isEmpty()) dirs << extraDir();
  }
  const QString here = programDir();
  dirs << QDir::cleanPath(QDir(here).filePath(QStringLiteral(NIDORA_MODULE_RELDIR))) << here;
  // A file that is not there is only named among the folders looked in;
  // the loader's own words are kept for one that is there and fails.
  QStringList tried, absent;
  for (const QString& dir : dirs) {
    const QString path = QDir(dir).filePath(file);
    if (!QFileInfo::exists(path)) {
      absent << dir;
      continue;
    }
    QLibrary lib(path);
    if (!lib.load()) {
      tried << lib.errorString();
      continue;
    }
    bool whole = true;
    for (const auto& [name, slot] : symbols) {
      *slot = reinterpret_cast<void*>(lib.resolve(name));
      whole = whole && *slot;
    }
    if (whole) return true;  // stays loaded for the rest of the process
    for (const auto& [name, slot] : symbols) *slot = nullptr;
    tried << lib.fileName() + QStringLiteral(": modulo incompleto");
  }
  if (!absent.isEmpty()) tried << file + QStringLiteral(" non trovato in ") + absent.join(QStringLiteral(", "));
  if (error) *error = tried.join(QStringLiteral("; "));
  return false;
}

void SetDir(const QString& dir) {
  std::lock_guard lock(dirMu());
  extraDir() = dir;
}

}  // namespace nidora::modules
