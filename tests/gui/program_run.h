#pragma once

// The real program, started as a desktop starts it, in folders of its own:
// its configuration, its saved lists and its single-instance socket meet
// nothing of another test's (or a person's) program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace nidora::testing {

class ProgramHome {
 public:
  ProgramHome() {
    for (const char* d : {"home", "config", "data/com.nidora.app", "cache", "runtime"}) QDir(root_.path()).mkpath(d);
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The demo, and no update check: nothing goes beyond this machine.
    WriteConfig(R"({"backends": [], "update_check_enabled": false})");
  }

  QString path(const char* name) const { return QDir(root_.path()).filePath(QString::fromUtf8(name)); }
  std::string SocketPath() const { return (path("runtime") + "/com.nidora.app/instance.sock").toStdString(); }
  void WriteConfig(const std::string& json) const {
    QFile f(path("data/com.nidora.app/config.json"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(json.data(), static_cast<qint64>(json.size()));
  }

  // A start of the program (offscreen, without a session bus: no keyring,
  // so a password goes to the program's own file, and no tray).
  std::unique_ptr<QProcess> Start() const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_CACHE_HOME", path("cache"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nidora-bus");
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(NIDORA_PROGRAM), {});
    p->waitForStarted(5000);
    return p;
  }

 private:
  QTemporaryDir root_;
};

}  // namespace nidora::testing
