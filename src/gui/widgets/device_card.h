#pragma once

#include "display/name_lines.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTimer;
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "widgets/device_icons.h"
#include "models/device.h"

namespace nidora::widgets {

// The side of every card in device-independent units: 108 (normal) or 148
// (large). Read by every card at each size query.
float CardSize();
void SetCardSize(float size);

using display::nameLine1;
using display::nameLine2;

// Where each part of a W×H card goes.
struct CardLayout {
  QRectF bg, strip, name1, name2, icon, history, fav, value, raised, unit, time;
};
// `value` is the band between the corner icons. With `raisedLine` a line over
// the whole width goes above the corner icons (the icon gives up the room):
// for a second reading, or for a reading too long for the band.
CardLayout LayoutCard(double W, double H, bool twoNameLines, bool raisedLine = false);

// A card text in `width` at `pixelSize` (bold or not): a size smaller by
// steps down to 8 when it does not fit, then elided with "…".
struct FittedText {
  QString shown;
  int pixelSize = 0;
  bool elided = false;
  qreal width = 0;  // the advance of `shown` at `pixelSize`
};
FittedText FitCardText(const QString& text, qreal width, int pixelSize, bool bold);

// The square tile of one device: name, icon, value line, time of the last
// change, history and favourite corners, a strip in the accent colour. It
// paints from cached state: a refresh that brings nothing new returns at
// once, and a change re-renders the tile into a pixmap once.
class DeviceCard : public QWidget {
 public:
  using Callback = std::function<void(const models::Device&)>;

  DeviceCard(const models::Device& device, Callback onTapped, QWidget* parent = nullptr);
  ~DeviceCard() override;

  void Update(const models::Device& device);
  void SetOnTapped(Callback fn) { onTapped_ = std::move(fn); }
  void SetOnHistoryTapped(Callback fn) { onHistoryTapped_ = std::move(fn); }
  void SetOnFavoriteTapped(Callback fn);
  // Marking the device for notifications: the "Notify" action, and a menu on
  // the secondary gesture of cards without a control panel.
  void SetOnNotifyTapped(Callback fn) { onNotifyTapped_ = std::move(fn); }
  // The device's timers, from that menu (a device the user may look at but
  // not switch has no control panel to open them from).
  void SetOnTimersTapped(Callback fn) { onTimersTapped_ = std::move(fn); }
  // The device is marked: a bell beside its icon.
  void SetNotifyMarked(bool marked);
  bool NotifyMarked() const { return notifyMarked_; }
  // The secondary gesture (right-click, the Menu key, a long press, the
  // accessible action "Controls"): the device's control panel.
  void SetOnControls(Callback fn) { onControls_ = std::move(fn); }
  bool HasControls() const;
  void SetAlarmContext(bool active, const models::Time& since);
  // Re-applies the device and repaints only when something visible changed.
  void Refresh();
  // A tap at `pos` (card coordinates): history, favourite or main callback.
  void Tapped(QPointF pos);

  // What a screen reader or the keyboard can do with the card, by the
  // action's fixed name: "Toggle" or "Open" (the tap in the middle),
  // "History", "Favourite" where the star is shown, "Notify" where the device
  // can be marked for notifications.
  QStringList ActionNames() const;
  bool DoAction(const QString& name);
  // The text a screen reader reads as the card's state: value and time.
  QString AccessibleDescription() const;

  const models::Device& GetDevice() const { return device_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // What the card shows, for tests and tools.
  struct View {
    QString name1, name2, value, value2, time;
    QColor bgFill, bgStroke, strip, nameColor, timeColor, valueColor;
    IconPtr icon, history, fav, bell;
  };
  const View& Shown() const { return view_; }
  // The value line and the second reading as they are drawn at the card's
  // size (fitted: perhaps smaller, perhaps elided).
  FittedText DrawnValue() const;
  FittedText DrawnValue2() const;
  // How many times the card recomputed what it shows (full redraws).
  std::uint64_t RedrawCount() const { return redraws_; }
  // Whether the rendered card is kept as a pixmap (it is from its second paint).
  bool HoldsTile() const { return !tile_.isNull(); }
  // Renders the tile into `target` at (0, 0) (used by painting and the gallery).
  void RenderTo(QPainter& painter) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A tap in the middle switches (or opens) the device.
  bool tappable() const;
  bool applyDevice(bool force);
  CardLayout layout() const;
  CardLayout layout(bool longValue) const;
  // A single reading too long for the band: drawn on the raised line.
  bool longValue() const;
  enum class Region { History, Favorite, Dead, Main };
  Region regionAt(QPointF pos) const;
  void dropTile();
  // The menu of a card without a control panel, at `globalPos`.
  void showMenu(const QPoint& globalPos);

  models::Device device_;
  Callback onTapped_, onHistoryTapped_, onFavoriteTapped_, onControls_, onNotifyTapped_, onTimersTapped_;
  bool notifyMarked_ = false;
  QTimer* holdTimer_ = nullptr;  // a long press opens the controls
  QTimer* armingTimer_ = nullptr;  // a panel's exit delay runs out: drawn again
  bool held_ = false;
  bool dirty_ = false;
  bool armedActive_ = false;
  models::Time armedSince_;

  View view_;
  // What the last redraw was made from.
  std::string cachedID_;
  std::string cachedStatus_;
  models::Time cachedLastUpdate_;
  std::string cachedName_;
  bool cachedFavorite_ = false;
  std::uint64_t cachedThemeGen_ = 0;
  bool cachedArmedActive_ = false;
  models::Time cachedArmedSince_;
  bool hasCache_ = false;

  std::uint64_t redraws_ = 0;
  // The rendered card, kept from its second paint on: a card painted once
  // (most of them, at start) costs no pixmap. Empty when it must be
  // rendered again.
  QPixmap tile_;
  bool paintedOnce_ = false;
  bool pressed_ = false;
  // The focus ring shows when the focus came by keyboard, not by a click.
  bool focusRing_ = false;
};

// Whether a tap in the middle of the card opens a dialog (the alarm panel)
// rather than switching the device.
bool TapOpensDialog(const models::Device& device);

// The constructor of the program's cards.
DeviceCard* NewDeviceCard(const models::Device& device, DeviceCard::Callback onTapped, QWidget* parent = nullptr);

}  // namespace nidora::widgets
