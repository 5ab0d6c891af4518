#include "app/metadata.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

namespace nidora::app {

namespace {
Metadata& registered() {
  static Metadata m;
  return m;
}
}  // namespace

Metadata ProgramMetadata(QByteArray icon) {
  Metadata m;
  m.ID = kAppID;
  m.Name = kAppName;
  m.Version = kAppVersion;
  m.Build = kAppBuild;
  m.Release = true;
  m.Icon = std::move(icon);
  return m;
}

QIcon ProgramIcon() {
  // Read by the toolkit's own PNG reader: left to guess, it first offers
  // each file to every image-format plugin (JPEG, GIF, ICO, SVG…), loading
  // them all at start.
  QIcon icon;
  for (int side : {16, 32, 48, 64, 128}) {
    QImageReader reader(QStringLiteral(":/icons/app-%1.png").arg(side), "png");
    reader.setAutoDetectImageFormat(false);
    if (const QImage image = reader.read(); !image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void RegisterMetadata(const Metadata& meta) {
  registered() = meta;
  QCoreApplication::setApplicationName(meta.Name);
  QCoreApplication::setApplicationVersion(meta.Version);
  QGuiApplication::setDesktopFileName(meta.ID);
}

const Metadata& CurrentMetadata() { return registered(); }

}  // namespace nidora::app
