/*
 * Starts the program with the desktop session by keeping one desktop entry file in the user's
 * autostart directory. The file is the only state: AutostartEnabled just looks for it, and
 * SetAutostart removes it or writes it whole. The running executable's path passes through
 * execArgument on its way into the Exec line, and a path that cannot be expressed there ends the
 * call before anything is written.
 */
#include "app/autostart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/files.h"

namespace nidora::app {

namespace {
constexpr char kEntryName[] = "com.nidora.app.desktop";

// One argument of an Exec key: quoted when it holds a character the desktop
// entry format reserves, with the characters that quoting leaves special
// escaped; "%" doubled (field codes); then the string value's own escaping
// of "\".
base::Result<std::string> execArgument(const std::string& arg) {
  // A line break would end the Exec key early and an empty argument names no program, so these are
  // refused rather than escaped.
  if (arg.find_first_of("\n\r\t") != std::string::npos || arg.empty())
    return base::Fail(base::Error("the program's path cannot be written in a desktop entry: " + arg));
  const bool quote = arg.find_first_of(" \"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  // Has to follow the quoting, because it also doubles the backslashes added there: /opt/a$b
  // becomes "/opt/a\$b" with its quotes, then "/opt/a\\$b" in the file.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::string AutostartPath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base::JoinPath(base::JoinPath(config.toStdString(), "autostart"), kEntryName);
}

base::Result<std::string> AutostartEntry(const std::string& program, bool hidden) {
  auto exec = execArgument(program);
  if (!exec) return base::Fail(exec.error());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Nidora\n"
      "Comment=See and switch the devices of a Domoticz server\n"
      "Comment[it]=Vedi e comanda i dispositivi di un server Domoticz\n"
      "Icon=com.nidora.app\n";
  text += "Exec=" + *exec + (hidden ? " --hidden" : "") + "\n";
  text += "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool AutostartEnabled() { return QFileInfo::exists(QString::fromStdString(AutostartPath())); }

base::Result<void> SetAutostart(bool enabled, bool hidden) {
  const std::string path = AutostartPath();
  // Switching off returns before the program's path is looked at, so it works even for a path no
  // entry could hold.
  if (!enabled) return base::RemoveFile(path);
  auto text = AutostartEntry(QCoreApplication::applicationFilePath().toStdString(), hidden);
  if (!text) return base::Fail(text.error());
  if (auto made = base::MakeDirs(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()); !made)
    return made;
  return base::WriteFileAtomic(path, *text, 0644);
}

}  // namespace nidora::app
