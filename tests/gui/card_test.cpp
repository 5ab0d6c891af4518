/*
 * Drives the device card and the wrapping grid as real Qt widgets and checks what a user sees,
 * taps, types or hears. A device record goes into a card through its constructor or Update, and
 * the checks read back the texts, colours and icons it would draw, the callbacks it fires, or its
 * painted pixels. The grid gets its item count, new cards and card contents through three
 * callbacks, so the cases with a grid own the item list and watch which indexes are asked for.
 * Card size and theme are shared by the whole process: a case that changes one puts it back, and
 * sets the size before it builds the cards that must have it.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "backend/domoticz/convert.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"
#include "style/theme.h"

using namespace nidora;
using namespace nidora::widgets;
using models::Device;
using models::Time;
using models::Value;

namespace {

// Baseline record that the cases alter one field at a time. LastUpdate is taken at each call, so
// two lamps made in a row can differ in their time even though all else is equal.
Device lamp(bool controllable = true) {
  Device d;
  d.ID = "l1";
  d.Name = "Soggiorno";
  d.Type = "light";
  d.Status = "on";
  d.Controllable = controllable;
  d.LastUpdate = Time::Now();
  return d;
}

// Puts the shared card size back to 108 when the scope ends, also when a failed ASSERT returns
// early. Declared as the first local, it is destroyed last, after the cards and grids of that
// case, so the reset does not reach live widgets.
struct CardSizeGuard {
  ~CardSizeGuard() { SetCardSize(108); }
};

}  // namespace

TEST(CardLayoutValues, WorkedValues) {
  struct Case {
    double side;
    bool two;
    double s, x, y;
  };
  // The icon's side follows 0.75 × side − 39.75: 108 gives 81 − 39.75 = 41.25 and 148 gives 71.25.
  // It is centred across the card, (108 − 41.25) / 2 = 33.375. A second name line moves it down by
  // 6 px, 24.875 to 30.875, and leaves its size alone.
  const Case cases[] = {
      {108, false, 41.25, 33.375, 24.875},
      {108, true, 41.25, 33.375, 30.875},
      {148, false, 71.25, 38.375, 29.875},
      {148, true, 71.25, 38.375, 35.875},
  };
  for (const auto& c : cases) {
    const CardLayout l = LayoutCard(c.side, c.side, c.two);
    EXPECT_DOUBLE_EQ(l.icon.width(), c.s);
    EXPECT_DOUBLE_EQ(l.icon.x(), c.x);
    EXPECT_DOUBLE_EQ(l.icon.y(), c.y) << c.side << " two lines " << c.two;
  }
  // The lower parts hang from the bottom edge, so a larger card moves them by the full difference:
  // the value starts 33 px above the bottom (108 − 33 = 75, 148 − 33 = 115), the time 20 px, the
  // history icon and the star 30 px.
  EXPECT_DOUBLE_EQ(LayoutCard(108, 108, false).value.y(), 75);
  EXPECT_DOUBLE_EQ(LayoutCard(148, 148, false).value.y(), 115);
  EXPECT_DOUBLE_EQ(LayoutCard(108, 108, false).time.y(), 88);
  EXPECT_DOUBLE_EQ(LayoutCard(148, 148, false).time.y(), 128);
  EXPECT_DOUBLE_EQ(LayoutCard(108, 108, false).history.y(), 78);
  EXPECT_DOUBLE_EQ(LayoutCard(148, 148, true).fav.y(), 118);
  EXPECT_TRUE(LayoutCard(108, 108, false).name2.isEmpty());
  // At side 6 the sizing rule gives 4.5 − 39.75, a negative number, so the result is held at 1.
  // The 6 by 60 card shows that a narrow width is enough to bring it down to that minimum.
  EXPECT_DOUBLE_EQ(LayoutCard(6, 6, false).icon.width(), 1) << "a tiny card still gets an icon";
  EXPECT_DOUBLE_EQ(LayoutCard(6, 60, false).icon.width(), 1);
}

// Every reading of every record of the captured servers is shown whole at
// both card sizes: none is cut with "…" (a thermometer's humidity goes on a
// line of its own, a long reading above the corner icons).
TEST(Card, NoReadingOfARealServerIsCutAtEitherSize) {
  CardSizeGuard guard;
  for (const char* file : {"getdevices_all.json", "live/c01_getdevices_full.json", "live/g03_getdevices_rid_29_p1.json",
                           "live/g03h_getdevices_rid_27_power_kwh.json", "live/g03g_getdevices_rid_23_outside_thb.json"}) {
    // The decoded list is tested before it is dereferenced; a fixture that cannot be decoded ends
    // the case here with its file name.
    auto list = backend::domoticz::decodeDeviceList(nidora::testing::fixture(file));
    ASSERT_TRUE(list) << file;
    for (const int side : {108, 148}) {
      // The size has to be set before the cards are built, because a card takes its width from it
      // at construction, as the width check below confirms.
      SetCardSize(static_cast<float>(side));
      for (const Device& d : *list) {
        DeviceCard card(d, nullptr);
        ASSERT_EQ(card.width(), side);
        const FittedText value = card.DrawnValue(), value2 = card.DrawnValue2();
        EXPECT_FALSE(value.elided) << file << " " << side << ": " << d.Name << " shows " << value.shown.toStdString();
        EXPECT_FALSE(value2.elided) << file << " " << side << ": " << d.Name << " shows " << value2.shown.toStdString();
      }
    }
  }
  // The case that was cut: both readings of a thermometer with humidity.
  Device th;
  th.ID = "14";
  th.Name = "Bathroom TH";
  th.Type = "sensor_temp";
  th.Status = "off";
  th.Value = Value::Float(22.3);
  th.Unit = "°C";
  // Metadata is optional and starts out empty, so it must be created before the humidity can be
  // appended.
  th.Metadata.emplace();
  th.Metadata->Append(models::kMetaHumidity, Value::Float(64));
  SetCardSize(108);
  DeviceCard card(th, nullptr);
  // Temperature and humidity are two separate texts, each fitted on its own, so "22.3 °C" no
  // longer competes with "64%" for the width of one line.
  EXPECT_EQ(card.DrawnValue().shown, "22.3 °C");
  EXPECT_EQ(card.DrawnValue2().shown, QString::fromUtf8("\U0001F4A764%"));
  EXPECT_TRUE(card.AccessibleDescription().startsWith(QString::fromUtf8("22.3 °C, humidity 64%")))
      << "the drop is drawn, the word is said";
}

// A name the two name lines cut ("…") is given whole by the card's tooltip
// and accessible name, so that cards whose names begin alike can still be
// told apart (markup in a name is covered with the other server texts).
TEST(Card, ANameItsLinesCutIsWholeInItsTooltipAndAccessibleName) {
  CardSizeGuard guard;
  for (const char* name : {"Counter Incremental Energy Meter Garage", "Counter Incremental Energy Meter Kitchen"}) {
    Device d;
    d.ID = "x";
    d.Name = name;
    d.Type = "switch";
    d.Status = "off";
    DeviceCard card(d, nullptr);
    // Proves first that the name really was cut; with a name that fits, the tooltip and accessible
    // name checks would say nothing about elision.
    EXPECT_TRUE(card.Shown().name2.endsWith(QStringLiteral("…"))) << name;
    EXPECT_EQ(card.toolTip().toStdString(), d.Name);
    auto* said = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(QAccessible::Name).toStdString(), d.Name);
  }
}

// A security panel arming says so on its card until its exit delay is
// over, and then what the server last reported, with no new record.
TEST(Card, APanelArmingSaysSoUntilItsExitDelayIsOver) {
  Device panel;
  panel.ID = "24";
  panel.Name = "Domoticz Security Panel";
  panel.Type = "alarm_panel";
  panel.Status = "off";
  panel.Alarm = models::AlarmState::Disarmed;
  panel.SetMeta(models::kMetaAlarmPending, Value::Text("home"));
  // The end of the delay is in whole seconds, one past the current second, so the arming text
  // lasts at most one second. The 3000 ms wait below leaves room for the card to change over.
  panel.SetMeta(models::kMetaAlarmPendingUntil, Value::Int(static_cast<std::int64_t>(std::time(nullptr)) + 1));
  DeviceCard card(panel, nullptr);
  EXPECT_EQ(card.Shown().value, "Arming — Home…");
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return card.Shown().value == "Disarmed"; }, 3000));
}

// A text that fits keeps its size, a longer one steps down to fit, one that
// cannot fit even at 8 px is elided; the width given is the advance of what
// is shown (the card centres the text on it).
TEST(Card, FittedTextShrinksThenElidesAndMeasuresWhatItShows) {
  // Each row gives a text, the box width and the starting pixel size, then the size and elision to
  // expect. The long reading starts at 10, steps down to the floor of 8, still does not fit 90 px,
  // and is cut.
  struct Case {
    const char* text;
    qreal box;
    int size;
    bool bold;
    int wantSize;  // 0: smaller than `size`, any step
    bool wantElided;
  };
  const Case cases[] = {
      {"21.5 °C", 100, 10, true, 10, false},
      {"Living room ceiling light", 120, 11, true, 0, false},
      {"A reading far too long for any card at all, even at its smallest", 90, 10, true, 8, true},
      {"12 min ago", 80, 8, false, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    const FittedText f = FitCardText(text, c.box, c.size, c.bold);
    if (c.wantSize) EXPECT_EQ(f.pixelSize, c.wantSize);
    else EXPECT_LT(f.pixelSize, c.size);
    // Checked for every row, since the row with wantSize 0 would otherwise accept a size below the
    // floor.
    EXPECT_GE(f.pixelSize, 8);
    EXPECT_EQ(f.elided, c.wantElided);
    if (c.wantElided) EXPECT_TRUE(f.shown.endsWith(QChar(0x2026)));
    else EXPECT_EQ(f.shown, text);
    // The width is measured again with a font built from the returned size and the row's weight.
    // Measuring with the starting size, or without bold, would give another advance and the card
    // would centre the text wrongly.
    QFont font;
    font.setPixelSize(f.pixelSize);
    font.setBold(c.bold);
    EXPECT_DOUBLE_EQ(f.width, QFontMetricsF(font).horizontalAdvance(f.shown));
    EXPECT_LE(f.width, c.box);
  }
}

TEST(Card, TapRegions) {
  std::vector<std::string> calls;
  // Makes a callback that appends its label to calls. The label is captured by value because it is
  // a parameter that is gone once record returns; calls is captured by reference and so must
  // outlive the cards.
  auto record = [&](std::string what) { return [&calls, what](const Device&) { calls.push_back(what); }; };
  struct Case {
    bool controllable;
    bool favCallback;
    QPointF at;
    std::vector<std::string> want;
  };
  const double W = 108, H = 108;
  // The bottom 33 px, from y = 75 on a card of 108, belong to the corner icons, and the star takes
  // x below 22 there. So (21.9, 75) is the star, while (22, 74.9) lies just above the strip and is
  // the main tap. The middle of the strip and the top right corner do nothing, and neither does
  // the star's corner without its callback.
  const Case cases[] = {
      {true, true, {W - 10, H - 10}, {"history"}},
      {true, true, {10, H - 10}, {"favorite"}},
      {true, false, {10, H - 10}, {}},
      {true, true, {W / 2, H - 10}, {}},
      {true, true, {W - 10, 10}, {}},
      {true, true, {W / 2, H / 2}, {"main"}},
      {false, true, {W / 2, H / 2}, {}},
      {true, true, {21.9, H - 33}, {"favorite"}},
      {true, true, {22, H - 33.1}, {"main"}},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that want is the complete list of calls; an empty want then proves
    // that no callback fired.
    calls.clear();
    DeviceCard card(lamp(c.controllable), record("main"));
    card.resize(108, 108);
    card.SetOnHistoryTapped(record("history"));
    if (c.favCallback) card.SetOnFavoriteTapped(record("favorite"));
    card.Tapped(c.at);
    EXPECT_EQ(calls, c.want) << c.at.x() << "," << c.at.y();
  }
  // A real click goes the same way.
  calls.clear();
  DeviceCard card(lamp(), record("main"));
  card.resize(108, 108);
  card.show();
  // (54, 40) is in the middle across and above the icon strip at y = 75, so the click lands in the
  // main area.
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(54, 40));
  EXPECT_EQ(calls, std::vector<std::string>{"main"});
}

TEST(Card, RedrawsOnlyWhenSomethingChanged) {
  DeviceCard card(lamp(), nullptr);
  card.resize(108, 108);
  // Construction and resizing may already have counted redraws, so the checks below are relative
  // to this number. They build on each other: every step that changes something adds exactly one.
  const auto base = card.RedrawCount();

  card.Refresh();
  card.Refresh();
  EXPECT_EQ(card.RedrawCount(), base) << "an unchanged refresh redraws nothing";

  card.Update(lamp());
  EXPECT_EQ(card.RedrawCount(), base + 1) << "Update always redraws";

  const Time since = Time::Now();
  card.SetAlarmContext(true, since);
  EXPECT_EQ(card.RedrawCount(), base + 2);
  card.SetAlarmContext(true, since);
  EXPECT_EQ(card.RedrawCount(), base + 2) << "the same context changes nothing";
  // The flag stays true and only the arming time moves, by one second, so the comparison has to
  // include the time as well as the flag.
  card.SetAlarmContext(true, Time(since.Instant() + std::chrono::seconds(1), Time::Zone::Local));
  EXPECT_EQ(card.RedrawCount(), base + 3) << "a new arming time redraws";

  // Setting this callback makes the star appear, which changes the drawing although the device
  // record is the same.
  card.SetOnFavoriteTapped([](const Device&) {});
  EXPECT_EQ(card.RedrawCount(), base + 4);
  // The theme belongs to the application and the card is not told its new colours here; the count
  // is read after Refresh. The added redraw also needs the theme before this line to be other than
  // dark.
  style::ApplyTheme(qApp, "dark");
  card.Refresh();
  EXPECT_EQ(card.RedrawCount(), base + 5) << "a theme change redraws";
  style::ApplyTheme(qApp, "light");
}

// A card keeps its rendered pixmap only once it is painted again unchanged
// (most cards are painted once); drawn straight or from that pixmap, over
// the window's background, it looks the same, and a change lets it go.
TEST(Card, APaintedAgainCardDrawsFromItsTileAndLooksTheSame) {
  for (const char* theme : {"light", "dark"}) {
    style::ApplyTheme(qApp, theme);
    DeviceCard card(lamp(), nullptr);
    card.resize(108, 108);
    const auto paint = [&] {
      QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
      // A new QImage has undefined contents, and the card is blended over what is already there,
      // so each image starts from the same background or the comparisons would mean nothing.
      image.fill(style::CurrentTheme().Color("background"));
      card.render(&image);
      return image;
    };
    // The largest difference of any colour channel of any pixel (blending
    // over the window or over a transparent tile rounds a little apart).
    const auto apart = [](const QImage& a, const QImage& b) {
      int worst = 0;
      for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
          const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
          worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                            std::abs(qBlue(p) - qBlue(q))});
        }
      return worst;
    };
    // The order of the paints matters: the first draws straight and keeps nothing, the second
    // creates the tile, and the third draws from it. The first two may differ by 2 of 255 per
    // channel, but two paints from the tile must be identical.
    const QImage straight = paint();
    EXPECT_FALSE(card.HoldsTile()) << theme;
    const QImage again = paint();
    EXPECT_TRUE(card.HoldsTile()) << theme;
    EXPECT_LE(apart(again, straight), 2) << theme;
    EXPECT_EQ(paint(), again) << theme;

    Device off = lamp();
    off.Status = "off";
    card.Update(off);
    EXPECT_FALSE(card.HoldsTile()) << theme << ": a changed card is rendered again";
    // A difference above 50 in some channel shows that the new state was really drawn; painting
    // from a stale tile would stay within the tolerance of 2.
    EXPECT_GT(apart(paint(), straight), 50) << theme;
  }
  style::ApplyTheme(qApp, "light");
}

TEST(Card, WhatItShows) {
  style::ApplyTheme(qApp, "light");
  Device d = lamp();
  d.Name = "Luce Cucina Principale";
  DeviceCard card(d, nullptr);
  EXPECT_EQ(card.Shown().name1, "Luce Cucina");
  EXPECT_EQ(card.Shown().name2, "Principale");
  EXPECT_EQ(card.Shown().value, "Accesa");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // part after the # open.
  EXPECT_EQ(card.Shown().icon->Name.rfind("light_on#", 0), 0u);
  // The star is a null pointer here, so the checks on its name come only after the callback has
  // been set.
  EXPECT_EQ(card.Shown().fav, nullptr) << "no star without a favourite callback";
  EXPECT_EQ(card.Shown().history->Name.rfind("history#", 0), 0u);

  card.SetOnFavoriteTapped([](const Device&) {});
  EXPECT_EQ(card.Shown().fav->Name.rfind("star_off#", 0), 0u);
  d.Favorite = true;
  card.Update(d);
  EXPECT_EQ(card.Shown().fav->Name, "star_on#ffb300.svg");

  d.LastUpdate = Time();
  card.Update(d);
  EXPECT_EQ(card.Shown().time, "") << "unknown time, empty line";

  // The status decides here, not the value: the card shows the error word and not the text "ERR:
  // boom" from the record. The icon's name carries the same d32f2f as the border and the strip.
  Device broken = d;
  broken.Status = "error";
  broken.Value = Value::Text("ERR: boom");
  card.Update(broken);
  EXPECT_EQ(card.Shown().value, "ERRORE");
  EXPECT_EQ(card.Shown().bgFill.rgba(), QColor(0xFF, 0xEB, 0xEB).rgba());
  EXPECT_EQ(card.Shown().bgStroke.rgba(), QColor(0xD3, 0x2F, 0x2F).rgba());
  EXPECT_EQ(card.Shown().strip.rgba(), QColor(0xD3, 0x2F, 0x2F).rgba());
  EXPECT_EQ(card.Shown().icon->Name, "error#d32f2f.svg");

  // Alarm highlight: changed since arming shows the alerting colour.
  Device sensor;
  sensor.ID = "sec1";
  sensor.Type = "sensor_motion";
  sensor.Status = "off";
  const Time armed = Time::Now();
  // Five minutes after arming counts as a change while armed. The status is "off" in both records,
  // so the time alone decides the colour.
  sensor.LastUpdate = Time(armed.Instant() + std::chrono::minutes(5), Time::Zone::Local);
  DeviceCard moving(sensor, nullptr);
  const QColor normal = moving.Shown().valueColor;
  moving.SetAlarmContext(true, armed);
  EXPECT_NE(moving.Shown().valueColor.rgba(), normal.rgba());
  sensor.LastUpdate = Time(armed.Instant() - std::chrono::minutes(1), Time::Zone::Local);
  moving.Update(sensor);
  EXPECT_EQ(moving.Shown().valueColor.rgba(), normal.rgba()) << "older than the arming: normal colour";
}

TEST(Grid, CreatesCardsOnlyForTheRowsInView) {
  CardSizeGuard guard;
  SetCardSize(108);
  std::vector<Device> items(10000, lamp());
  // Each ID equals the item's index, which lets a card be traced back to its place in the list.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].ID = std::to_string(i);
  int length = 50;
  int created = 0;
  std::map<int, int> updates;
  // The grid holds no items itself. It asks for the count, has a card made when it needs one, and
  // has a card filled for an index. The lambdas refer to the locals above, so those must outlive
  // the grid.
  WrappingGrid grid([&] { return length; },
                    [&]() -> QWidget* {
                      ++created;
                      return new DeviceCard(Device(), nullptr);
                    },
                    [&](int i, QWidget* w) {
                      updates[i]++;
                      static_cast<DeviceCard*>(w)->Update(items[static_cast<std::size_t>(i)]);
                    });
  grid.resize(1000, 700);
  grid.show();
  grid.Refresh();
  const int widgetsFor50 = grid.CellWidgetCount();
  // A column takes 116 px, the card plus a gap of 8. Eight cards need 8 × 108 + 7 × 8 = 920 px and
  // fit in 1000; a ninth would need 1036.
  EXPECT_EQ(grid.Columns(), 8);
  EXPECT_EQ(grid.CellSize(), QSize(108, 108));

  // Changing the variable alone tells the grid nothing; Refresh makes it read the count again.
  length = 10000;
  grid.Refresh();
  const int widgetsFor10000 = grid.CellWidgetCount();
  // A window's worth of cells (rows in view plus one partly shown), whatever
  // the number of items.
  const int windowCells = (700 / 116 + 2) * 8;
  EXPECT_LE(widgetsFor10000, windowCells) << "50 items: " << widgetsFor50 << ", 10000 items: " << widgetsFor10000;
  EXPECT_LE(widgetsFor50, 50);
  std::printf("card widgets: %d for 50 devices, %d for 10000 devices\n", widgetsFor50, widgetsFor10000);

  // Scrolling reuses the same widgets for the items coming into view.
  updates.clear();
  grid.verticalScrollBar()->setValue(116 * 100);
  EXPECT_LE(grid.CellWidgetCount(), windowCells) << "widgets are reused, not added, while scrolling";
  const int afterScroll = grid.CellWidgetCount();
  // Steps of 37 px do not divide the row height of 116, so the rows are cut at different places
  // and the widget count has to hold for each offset. The last step is 49 × 37 = 1813 px further
  // down.
  for (int step = 0; step < 50; ++step) grid.verticalScrollBar()->setValue(116 * 100 + step * 37);
  EXPECT_EQ(grid.CellWidgetCount(), afterScroll);
  // Row 100 at 8 cards per row starts with index 100 × 8 = 800.
  EXPECT_TRUE(updates.count(800)) << "row 100 came into view";
  EXPECT_FALSE(updates.count(0));

  // A new card size is measured again.
  SetCardSize(148);
  // The cell size was measured earlier and is kept, so it must be dropped after the shared size
  // changes. With 148 px cards the column takes 156 px: six need 928 px, a seventh would need
  // 1084.
  grid.ResetCellSize();
  EXPECT_EQ(grid.CellSize(), QSize(148, 148));
  EXPECT_EQ(grid.Columns(), 6);
  EXPECT_GE(created, widgetsFor10000);
}

TEST(Card, ScreenReadersSeeAButtonWithTheStateAndAnActionPerTapArea) {
  std::vector<std::string> calls;
  auto record = [&](std::string what) { return [&calls, what](const Device&) { calls.push_back(what); }; };
  Device panel = lamp();
  panel.Type = "alarm_panel";
  struct Case {
    Device device;
    bool star;
    QStringList actions;
  };
  // The main action exists only for a controllable device and is called "Open" for an alarm panel;
  // the favourite action follows the star's callback. The order counts too, as the lists are
  // compared as they stand.
  const Case cases[] = {
      {lamp(), false, {"Toggle", "History"}},
      {lamp(), true, {"Toggle", "History", "Favourite"}},
      {lamp(/*controllable=*/false), true, {"History", "Favourite"}},
      {panel, false, {"Open", "History"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions.join(",").toStdString());
    DeviceCard card(c.device, record("main"));
    card.SetOnHistoryTapped(record("history"));
    if (c.star) card.SetOnFavoriteTapped(record("favorite"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "Soggiorno");
    EXPECT_EQ(a->text(QAccessible::Description), card.Shown().value + ", " + card.Shown().time);
    EXPECT_FALSE(card.Shown().value.isEmpty());
    ASSERT_NE(a->actionInterface(), nullptr);
    QStringList names = a->actionInterface()->actionNames();
    // Qt adds its own set-focus action for a widget that can take focus; it is removed so that
    // only the card's actions are compared.
    names.removeAll(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(names, c.actions);
    // Every action does what the tap on its area does.
    calls.clear();
    for (const QString& name : c.actions) a->actionInterface()->doAction(name);
    // "Toggle" and "Open" both stand for the main tap, so each maps to "main".
    std::vector<std::string> want;
    for (const QString& name : c.actions)
      want.push_back(name == "History" ? "history" : name == "Favourite" ? "favorite" : "main");
    EXPECT_EQ(calls, want);
  }

  // A changed state is what the screen reader reads next.
  DeviceCard card(lamp(), nullptr);
  Device off = lamp();
  off.Status = "off";
  const QString before = QAccessible::queryAccessibleInterface(&card)->text(QAccessible::Description);
  card.Update(off);
  EXPECT_NE(QAccessible::queryAccessibleInterface(&card)->text(QAccessible::Description), before);
}

TEST(Grid, KeyboardMovesTheFocusAcrossCardsAndScrollsToIt) {
  CardSizeGuard guard;
  SetCardSize(108);
  std::vector<Device> items(200, lamp());
  for (std::size_t i = 0; i < items.size(); ++i) items[i].ID = std::to_string(i);
  std::vector<std::string> tapped;
  QWidget window;
  // Qt's default Tab order follows the order in which the children are created, so button, grid,
  // button must be built in this sequence for the Tab checks below.
  auto* before = new QPushButton("before", &window);
  auto* grid = new WrappingGrid([&] { return static_cast<int>(items.size()); },
                                [&]() -> QWidget* {
                                  return new DeviceCard(Device(), [&](const Device& d) { tapped.push_back(d.ID); });
                                },
                                [&](int i, QWidget* w) {
                                  static_cast<DeviceCard*>(w)->Update(items[static_cast<std::size_t>(i)]);
                                },
                                &window);
  auto* after = new QPushButton("after", &window);
  before->setGeometry(0, 0, 100, 30);
  grid->setGeometry(0, 30, 1000, 600);
  after->setGeometry(0, 630, 100, 30);
  window.resize(1000, 660);
  window.show();
  window.activateWindow();
  // Keyboard focus is given only within the active window, so without this wait the focus checks
  // would depend on timing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  grid->Refresh();
  ASSERT_EQ(grid->Columns(), 8);

  // Returns an empty string when the focus is on something other than a card, so a lost focus
  // fails the comparison with an ID.
  auto focusedID = [&]() -> std::string {
    auto* card = dynamic_cast<DeviceCard*>(QApplication::focusWidget());
    return card ? card->GetDevice().ID : std::string();
  };
  // The key goes to whatever has the focus at that moment, so each press carries on from where the
  // one before left off.
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(QApplication::focusWidget(), key, mods);
  };

  before->setFocus(Qt::OtherFocusReason);
  press(Qt::Key_Tab);
  EXPECT_EQ(focusedID(), "0") << "Tab enters the grid at its first card";
  struct Step {
    Qt::Key key;
    std::string want;
  };
  // With 8 columns, Down from 1 gives 1 + 8 = 9. Moves past an edge stay put: Up and Left at 0,
  // Down and Right at 199. Page Down moves by the whole rows that fit, 600 / 116 = 5, so from 0 it
  // lands on 5 × 8 = 40.
  const Step steps[] = {
      {Qt::Key_Right, "1"}, {Qt::Key_Down, "9"},  {Qt::Key_Left, "8"},  {Qt::Key_Up, "0"},
      {Qt::Key_Up, "0"},    {Qt::Key_Left, "0"},  {Qt::Key_Tab, "1"},  {Qt::Key_End, "199"},
      {Qt::Key_Down, "199"}, {Qt::Key_Right, "199"}, {Qt::Key_Home, "0"}, {Qt::Key_PageDown, "40"},
  };
  for (const Step& s : steps) {
    press(s.key);
    EXPECT_EQ(focusedID(), s.want) << "after key " << s.key;
  }

  // The focused card is always in view, however far down.
  press(Qt::Key_End);
  // Read after the key press, because moving to the last item can put the focus on another widget.
  auto* card = QApplication::focusWidget();
  ASSERT_EQ(focusedID(), "199");
  EXPECT_GT(grid->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(grid->viewport()->rect().contains(card->geometry())) << "the grid scrolled to the focused card";

  // Enter and Space do what a tap in the middle does.
  press(Qt::Key_Return);
  press(Qt::Key_Space);
  EXPECT_EQ(tapped, (std::vector<std::string>{"199", "199"}));

  // Scrolled away by the wheel, the card is recycled; the grid keeps its
  // place and the next key brings it back into view.
  grid->verticalScrollBar()->setValue(0);
  // The grid itself takes the focus but remembers item 199, which is why Left goes to 198 and not
  // to a card near the top.
  EXPECT_EQ(QApplication::focusWidget(), grid) << "a recycled card never keeps the focus for another device";
  press(Qt::Key_Left);
  EXPECT_EQ(focusedID(), "198");

  // Tab after the last card, Shift+Tab before the first, leave the grid.
  press(Qt::Key_End);
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), after);
  // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are sent.
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focusedID(), "199") << "Shift+Tab comes back to the current card";
  press(Qt::Key_Home);
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(Card, AFocusRingShowsOnlyForKeyboardFocus) {
  QWidget window;
  auto* card = new DeviceCard(lamp(), nullptr, &window);
  auto* other = new QPushButton("other", &window);
  other->move(200, 0);
  window.resize(400, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Taken before the card gets the focus, as the reference picture without a ring.
  const QImage plain = card->grab().toImage();
  card->setFocus(Qt::TabFocusReason);
  const QImage keyboard = card->grab().toImage();
  // The focus has to leave the card first: setting it again on a widget that already has it sends
  // no focus event, and the mouse reason would not reach the card.
  other->setFocus();
  card->setFocus(Qt::MouseFocusReason);
  const QImage clicked = card->grab().toImage();
  EXPECT_NE(keyboard, plain);
  EXPECT_EQ(clicked, plain);
  const QColor ring = style::CurrentTheme().Color("primary");
  // On a card of 108 px, (54, 1) is the middle of the top edge, away from the corners. The card is
  // not resized here, so this relies on the shared size being 108.
  EXPECT_EQ(keyboard.pixelColor(54, 1).rgb(), ring.rgb()) << "the ring runs along the card's edge";
}
