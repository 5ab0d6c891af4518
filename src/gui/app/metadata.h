#pragma once

#include <QByteArray>
#include <QIcon>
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
  QByteArray Icon;  // PNG bytes of the 128-pixel icon; resource name "icons/app-128.png"
  QVariantMap Custom;
};

inline constexpr char kAppID[] = "com.nidora.app";
inline constexpr char kAppName[] = "Nidora";
inline constexpr char kAppVersion[] = "0.2.0";
inline constexpr int kAppBuild = 127;
inline constexpr char kWindowTitle[] = "Nidora - MultiPlatform Domoticz App";

// The program's own metadata with the given icon.
Metadata ProgramMetadata(QByteArray icon);

// Starts decoding the program's icon (a PNG of each size, and the toolkit's
// look at its image plugins) on a thread of its own. Called first thing in
// main, it is done while the toolkit connects to the display.
void PrepareProgramIcon();

// The program's icon at the sizes a desktop asks for (16 to 128 pixels),
// from the resources built into the program: one image of each size, as one
// large image would be scaled to every size at start and sent whole to the
// X server as the window's icon. Takes what PrepareProgramIcon decoded
// (waiting for it if need be), else decodes them here.
QIcon ProgramIcon();

// Registers the metadata with the toolkit (name, version, desktop id). Must
// run before Application::New.
void RegisterMetadata(const Metadata& meta);

// What was registered last.
const Metadata& CurrentMetadata();

}  // namespace nidora::app
