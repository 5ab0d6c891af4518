#include "app/metadata.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <future>
#include <system_error>
#include <vector>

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

namespace {
std::vector<QImage> decodeProgramIcon() {
  // Read by the toolkit's own PNG reader: left to guess, it first offers
  // each file to every image-format plugin (JPEG, GIF, ICO, SVG…), loading
  // them all at start.
  std::vector<QImage> images;
  for (int side : {16, 32, 48, 64, 128}) {
    QImageReader reader(QStringLiteral(":/icons/app-%1.png").arg(side), "png");
    reader.setAutoDetectImageFormat(false);
    if (QImage image = reader.read(); !image.isNull()) images.push_back(std::move(image));
  }
  return images;
}

// Only the UI thread starts and takes it.
std::future<std::vector<QImage>>& decoding() {
  static std::future<std::vector<QImage>> f;
  return f;
}
}  // namespace

void PrepareProgramIcon() {
  try {
    decoding() = std::async(std::launch::async, decodeProgramIcon);
  } catch (const std::system_error&) {
    // No thread to spare: ProgramIcon decodes them itself.
  }
}

QIcon ProgramIcon() {
  const std::vector<QImage> images = decoding().valid() ? decoding().get() : decodeProgramIcon();
  QIcon icon;
  for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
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
