// Renders the cards of the 36 demo devices, at both card sizes and in both
// theme variants, plus an error card and the armed-alarm highlight, into PNG
// sheets: nidora_card_gallery [output folder] [getdevices answer] (default:
// ./gallery; with an answer of a server, its devices instead of the demo's).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <QFile>

#include "backend/domoticz/convert.h"
#include "backend/mock/mock_provider.h"
#include "widgets/device_card.h"
#include "style/theme.h"

using namespace nidora;
using models::Device;

namespace {

// Appends three hand-made cases to the generated devices: an error, a text sensor and a
// temperature with humidity.
std::vector<Device> galleryDevices() {
  std::vector<Device> devices = backend::mock::generateMockDevices();
  Device broken;
  broken.ID = "17";
  broken.Name = "Device #17";
  broken.Type = "sensor";
  broken.Status = "error";
  broken.Value = models::Value::Text("ERR: json: cannot unmarshal string");
  devices.push_back(broken);
  Device text;
  text.ID = "t1";
  text.Name = "Messaggio cancello automatico";
  text.Type = "sensor";
  text.Status = "off";
  text.Value = models::Value::Text("Cancello aperto da re…");
  text.LastUpdate = models::Time::Now();
  // Type is the plain "sensor" here, so this metadata is what marks the device as a text one.
  text.SetMeta(models::kMetaTypeImg, models::Value::Text("text"));
  devices.push_back(text);
  Device humid;
  humid.ID = "th";
  humid.Name = "Temp + Umidità Salotto";
  humid.Type = "sensor_temp";
  humid.Status = "off";
  humid.Value = models::Value::Float(21.3);
  humid.Unit = "°C";
  humid.LastUpdate = models::Time::Now();
  humid.SetMeta(models::kMetaHumidity, models::Value::Float(55));
  devices.push_back(humid);
  return devices;
}

// Lays the cards out in rows of eight and writes them as one image. The card size is set globally,
// so it has to come before the cards are built.
void renderSheet(const QString& path, const std::vector<Device>& devices, float size, bool armed) {
  widgets::SetCardSize(size);
  const int side = static_cast<int>(size);
  const int gap = 10, columns = 8;
  // Rounds up so a partly filled last row gets its space: 39 devices give 46 / 8 = 5 rows, and 40
  // also give 5.
  const int rows = (static_cast<int>(devices.size()) + columns - 1) / columns;
  const qreal dpr = 2.0;
  // Allocated in physical pixels: at size 108 the width is 8 * 118 + 10 = 954, doubled to 1908.
  // The ratio set next lets the painting below keep using the undoubled units.
  QImage sheet(QSize(columns * (side + gap) + gap, rows * (side + gap) + gap) * dpr, QImage::Format_ARGB32_Premultiplied);
  sheet.setDevicePixelRatio(dpr);
  sheet.fill(style::CurrentTheme().Color("background"));
  QPainter p(&sheet);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    widgets::DeviceCard card(devices[i], [](const Device&) {});
    card.resize(side, side);
    card.SetOnHistoryTapped([](const Device&) {});
    card.SetOnFavoriteTapped([](const Device&) {});
    if (armed) card.SetAlarmContext(true, models::Time(models::Time::Clock::now() - std::chrono::hours(1), models::Time::Zone::Local));
    p.save();
    // Card 9 lands in column 1, row 1, at (128, 128) for size 108. Without the save and restore
    // around it, the offsets would add up from card to card.
    p.translate(gap + static_cast<int>(i % columns) * (side + gap), gap + static_cast<int>(i / columns) * (side + gap));
    card.RenderTo(p);
    p.restore();
  }
  // Ends painting before the image is written out.
  p.end();
  sheet.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
  QDir().mkpath(out);
  std::vector<Device> devices = galleryDevices();
  if (argc > 2) {
    QFile answer(QString::fromLocal8Bit(argv[2]));
    if (!answer.open(QIODevice::ReadOnly)) return 1;
    auto list = backend::domoticz::decodeDeviceList(answer.readAll().toStdString());
    if (!list) return 1;
    // Replaces the whole list, the three hand-made cases included.
    devices = std::move(*list);
  }
  for (const char* theme : {"light", "dark"}) {
    // Must precede the rendering, which reads the current theme for the background. Each theme
    // yields three sheets, six in all.
    style::ApplyTheme(&app, theme);
    for (float size : {108.0f, 148.0f}) {
      // Gives names such as gallery/cards-light-108.png.
      renderSheet(QStringLiteral("%1/cards-%2-%3.png").arg(out, theme).arg(static_cast<int>(size)), devices, size, false);
    }
    renderSheet(QStringLiteral("%1/cards-%2-armed.png").arg(out, theme), devices, 108.0f, true);
  }
  return 0;
}
