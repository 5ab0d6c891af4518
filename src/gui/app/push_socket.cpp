#include "app/push_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace nidora::app {

namespace {

std::mutex& dirMu() {
  static std::mutex mu;
  return mu;
}
QString& extraDir() {
  static QString dir;
  return dir;
}

struct Module {
  decltype(&::nidora_push_socket_new) make = nullptr;
  decltype(&::nidora_push_prepare) prepare = nullptr;
  QString error;
};

// The folder of the running program, read without the toolkit (this may
// run on any thread).
QString programDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return QString::fromStdString(exe.parent_path().string());
  return QCoreApplication::applicationDirPath();
}

Module load() {
  Module m;
  QStringList dirs;
  {
    std::lock_guard lock(dirMu());
    if (!extraDir().isEmpty()) dirs << extraDir();
  }
  // Installed: the program's private library folder; built: beside it.
  const QString here = programDir();
  dirs << QDir::cleanPath(QDir(here).filePath(QStringLiteral(NIDORA_MODULE_RELDIR))) << here;
  QStringList tried;
  for (const QString& dir : dirs) {
    QLibrary lib(QDir(dir).filePath(QStringLiteral("libnidora_push.so")));
    if (!lib.load()) {
      tried << lib.errorString();
      continue;
    }
    m.make = reinterpret_cast<decltype(m.make)>(lib.resolve("nidora_push_socket_new"));
    m.prepare = reinterpret_cast<decltype(m.prepare)>(lib.resolve("nidora_push_prepare"));
    if (m.make && m.prepare) return m;  // stays loaded for the rest of the process
    m.make = nullptr;
    m.prepare = nullptr;
    tried << lib.fileName() + QStringLiteral(": modulo incompleto");
  }
  m.error = tried.join(QStringLiteral("; "));
  return m;
}

const Module& module() {
  static const Module m = load();
  return m;
}

}  // namespace

std::unique_ptr<PushSocket> NewPushSocket(PushSocketEvents events, QString* error) {
  const Module& m = module();
  if (!m.make) {
    if (error) *error = m.error;
    return nullptr;
  }
  return std::unique_ptr<PushSocket>(m.make(&events));
}

void PreparePushSockets() {
  if (const Module& m = module(); m.prepare) m.prepare();
}

void SetPushModuleDir(const QString& dir) {
  std::lock_guard lock(dirMu());
  extraDir() = dir;
}

}  // namespace nidora::app
