#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace nidora::app {

// What the program tells the toolkit about itself before the application
// handle exists.
struct Metadata {
  QString ID;
  QString Name;
  QString Version;
  int Build = 0;
  bool Release = false;
  QByteArray Icon;  // PNG bytes; resource name "Icon.png"
  QVariantMap Custom;
};

inline constexpr char kAppID[] = "com.nidora.app";
inline constexpr char kAppName[] = "Nidora";
inline constexpr char kAppVersion[] = "0.2.0";
inline constexpr int kAppBuild = 127;
inline constexpr char kWindowTitle[] = "Nidora - MultiPlatform Domoticz App";

// The program's own metadata with the given icon.
Metadata ProgramMetadata(QByteArray icon);

// Registers the metadata with the toolkit (name, version, desktop id). Must
// run before Application::New.
void RegisterMetadata(const Metadata& meta);

// What was registered last.
const Metadata& CurrentMetadata();

}  // namespace nidora::app
