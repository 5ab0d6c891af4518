// Names a server gives (rooms, devices, selector levels, history values) and
// texts that quote them, put through the real widgets: whatever they hold,
// the user reads them as they are, never as markup, a mnemonic or a title's
// placeholder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QToolTip>

#include "app/tray.h"
#include "backend/config/config_store.h"
#include "backend/domoticz/answers.h"
#include "controllable_provider.h"
#include "display/state_text.h"
#include "fake_domoticz.h"
#include "fake_storage.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "pages/rooms_page.h"
#include "pages/settings_page.h"
#include "shell/header.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"
#include "widgets/control_panel.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"

using namespace nidora;
using nidora::testing::ControllableProvider;
using nidora::testing::WaitUntil;
using models::Device;

namespace {

// Names as a careless or hostile server may send them. The picture is the
// one that froze the window while it was laid out for a room's tooltip.
const QString kNames[] = {
    QStringLiteral("<img src=x width=60000 height=60000>"),
    QStringLiteral("<b>bold</b>"),
    QStringLiteral("&amp;"),
    QStringLiteral("a & b"),
    QStringLiteral("Line one\nline two"),
    QStringLiteral("Lamp [*]"),
};

// UTF-8 text for the comparisons: gtest prints it readably when a check fails, and the i18n
// functions return std::string too.
std::string s(const QString& text) { return text.toStdString(); }

// What the user reads of `text` shown as rich text.
QString asRichText(const QString& text) {
  // The document drops tags and resolves entities: "<b>bold</b>" comes back as "bold" and "&amp;"
  // as "&". A name that reaches a rich-text widget unescaped therefore no longer equals itself.
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

// What a tooltip shows: Qt reads one whose first line looks like markup as
// rich text. Word joiners are not drawn.
QString seenInToolTip(const QString& tip) {
  // Asks the question Qt asks before drawing a tip, so both ways of protecting a name pass:
  // escaped inside rich text, or plain text that Qt does not take for markup.
  QString shown = Qt::mightBeRichText(tip) ? asRichText(tip) : tip;
  return shown.remove(QChar(0x2060));
}

// What a label shows.
QString seenInLabel(const QLabel* label) {
  // AutoText, the default of QLabel, lets the content decide how it is read. A label set to plain
  // text gives back its text untouched, so markup in it counts as shown literally.
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  return rich ? asRichText(label->text()) : label->text();
}

// What a menu entry or a button shows: "&&" is one "&"; a single "&" marks
// the next letter and is not shown.
QString seenWithMnemonic(const QString& text) {
  // Traced: "a && b" gives "a & b", the extra ++i stepping over the second half of the pair. An
  // undoubled "a & b" loses its mark and gives "a" and "b" with two spaces between, which no
  // longer matches the name.
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      shown += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == u'&') {
      shown += u'&';
      ++i;
    }
  }
  return shown;
}

// A window's title as the window system and screen readers get it ("[*]"
// is the placeholder of unsaved changes).
QString seenInTitle(QWidget* window) { return QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name); }

// The switch the tests share; the caller chooses just its name. The ID is fixed, so a test that
// needs several devices at once must replace it, as the tray's test does.
Device switchNamed(const QString& name) {
  Device d;
  d.ID = "7";
  d.Name = s(name);
  d.Type = std::string(models::kTypeSwitch);
  d.Status = std::string(models::kStatusOff);
  d.Controllable = true;
  d.Favorite = true;
  d.LastUpdate = models::Time::Now();
  return d;
}

// The widgets that live over a store of the stand-in's devices.
class ServerTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built from the inside out: the provider goes into the service and the service into the
    // store. A failed ASSERT here makes gtest skip the test's body, so the tests can rely on all
    // three.
    provider = std::make_shared<ControllableProvider>();
    service = nidora::testing::ServiceOf(provider);
    ASSERT_NE(service, nullptr);
    store = std::make_unique<model::DeviceStore>(service);
    store->SetWindow(&window);
    window.resize(1000, 700);
    window.show();
  }
  void TearDown() override {
    // Dialogs are closed before the background tasks are waited for. What those tasks posted to
    // the main thread is then handled while the window and the store still exist.
    for (auto* d : window.findChildren<QDialog*>()) d->close();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    // processEvents() leaves objects queued with deleteLater() alone, so their deletion is asked
    // for explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The store was given a pointer to window. Members are destroyed in reverse order, which would
    // take the window first, so the store is released here while its window is alive.
    store.reset();
  }
  template <typename T>
  T* shown(const char* objectName) {
    T* found = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      auto all = window.findChildren<T*>(QString::fromLatin1(objectName));
      found = all.isEmpty() ? nullptr : all.back();
      return found != nullptr;
    }));
    return found;
  }

  // Kept beside the service so that a test can change the answers (devices, history, graph) after
  // the service has been built over it.
  std::shared_ptr<ControllableProvider> provider;
  std::shared_ptr<backend::Service> service;
  std::unique_ptr<model::DeviceStore> store;
  QMainWindow window;
};

}  // namespace

TEST(ServerTextsAlone, TheRoomsAndDevicesCardsAndTheHeader) {
  for (const QString& name : kNames) {
    // Adds the name to the failure messages of this round; without it a failure would not tell
    // which entry of kNames caused it.
    SCOPED_TRACE(s(name));
    // A room's card: its label, its tooltip (hovered, it froze the window),
    // what a screen reader reads.
    pages::RoomCard room;
    room.Show({"3", s(name)}, 2);
    EXPECT_EQ(s(seenInLabel(room.NameLabel())), s(name));
    EXPECT_EQ(s(seenInToolTip(room.toolTip())), s(name));
    // Really shows the tip, so that Qt's own layout of it runs as well, and not just a check of
    // the string handed over.
    QToolTip::showText(QPoint(20, 20), room.toolTip(), &room);
    QLabel* tip = nullptr;
    // Qt draws tips in a top-level label with this object name. One still around from an earlier
    // round may be hidden, hence the visibility test.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(s(seenInLabel(tip).remove(QChar(0x2060))), s(name)) << "the tooltip as Qt shows it";
    QToolTip::hideText();
    EXPECT_EQ(s(room.accessibleName()), s(name));

    // A device's card: what a screen reader reads, and its painted lines,
    // where a line break is a space between the words, not nothing.
    std::unique_ptr<widgets::DeviceCard> card(widgets::NewDeviceCard(switchNamed(name), nullptr));
    EXPECT_EQ(s(QAccessible::queryAccessibleInterface(card.get())->text(QAccessible::Name)), s(name));
    EXPECT_EQ(s(seenInToolTip(card->toolTip())), s(name)) << "the full name, as plain text";
    // The card paints a name on two lines, and joined by a space they must give the name back. An
    // empty second line leaves that space at the end, hence trimmed(); a name cut with "…" cannot
    // be compared and is passed over.
    const QString lines = card->Shown().name1 + u' ' + card->Shown().name2;
    if (!lines.contains(u'…')) {
      EXPECT_EQ(s(lines.trimmed()), s(QString(name).replace(u'\n', u' ')));
    }

    // The header: the server's name, and the connection's detail that quotes it.
    shell::Header header(nullptr);
    header.SetProviderInfo(s(name), {{"casa", s(name), true}}, nullptr);
    EXPECT_EQ(s(seenInLabel(header.Container()->findChild<QLabel*>("providerLabel"))), s(name));
    // Here the name stands in the middle of a sentence, so the text that quotes it has to be
    // protected as a whole, not just a bare name.
    const QString detail = QStringLiteral("Something other than %1 answers").arg(name);
    header.SetLinkState("Not Domoticz", shell::LinkTone::Bad, s(detail));
    QLabel* link = header.Container()->findChild<QLabel*>("linkState");
    EXPECT_EQ(s(seenInToolTip(link->toolTip())), s(detail));
    // Compared as it is, without reading it as rich text: a screen reader speaks this string
    // literally, so escaped entities would be heard.
    EXPECT_EQ(s(link->accessibleDescription()), s(detail));
  }
}

TEST_F(ServerTexts, TheTraysEntryAndTooltip) {
  std::vector<Device> devices;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    Device d = switchNamed(kNames[i]);
    // The ID is the index in kNames. The loop below finds the menu entry by it, because the
    // entry's text is the very thing under test.
    d.ID = std::to_string(i);
    devices.push_back(std::move(d));
  }
  provider->SetDevices(devices);
  store->EnsureLoaded();
  ASSERT_TRUE(WaitUntil([&] { return store->Devices().size() == devices.size(); }));
  app::Tray tray(*store, {}, /*available=*/true);
  auto* icon = tray.findChild<QSystemTrayIcon*>();
  ASSERT_NE(icon, nullptr);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const QString& name = kNames[i];
    SCOPED_TRACE(s(name));
    QAction* entry = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      for (QAction* a : tray.Menu()->actions())
        if (a->data().toString() == QString::number(i)) entry = a;
      return entry != nullptr;
    }));
    // For "a & b" the action has to hold "a && b" before the dash; seenWithMnemonic() turns that
    // back into what the menu draws.
    EXPECT_EQ(s(seenWithMnemonic(entry->text())), s(name) + " — " + display::DeviceStateText(devices[i]));
    // The tooltip names the server.
    tray.SetToolTip(QString::fromStdString(i18n::Tf("tray.tooltip", s(name), "Connected")));
    // The text went in unprotected and is read back from the system tray icon, so it is
    // SetToolTip() that has to keep a name from being read as markup.
    EXPECT_EQ(s(seenInToolTip(icon->toolTip())), i18n::Tf("tray.tooltip", s(name), "Connected"));
  }
}

TEST_F(ServerTexts, TheHistoryDialogsLinesAndTitle) {
  for (const QString& name : kNames) {
    SCOPED_TRACE(s(name));
    // The same string serves twice: as a value in the history, which becomes a line, and as the
    // device's name, which goes into the title.
    provider->history = {{models::Time::Now(), s(name)}};
    auto* dialog = widgets::ShowHistoryDialog(&window, service, switchNamed(name), service->ProviderGeneration());
    QLabel* line = nullptr;
    // The line is looked up by its raw text, so the dialog must leave the value unescaped. The
    // check after the loop then shows that the label's format does not read it as markup.
    ASSERT_TRUE(WaitUntil([&] {
      for (auto* l : dialog->findChildren<QLabel*>())
        if (l->text().startsWith(name + "  —  ")) line = l;
      return line != nullptr;
    }));
    EXPECT_TRUE(seenInLabel(line).startsWith(name + "  —  ")) << s(seenInLabel(line));
    // Qt removes "[*]" from the title of an unmodified window, so "Lamp [*]" would be announced as
    // "Lamp" unless the placeholder is doubled.
    EXPECT_EQ(s(seenInTitle(dialog)), i18n::T("history.dialog.title") + " — " + s(name));
    dialog->close();
    ASSERT_TRUE(nidora::testing::Settle());
  }
}

TEST_F(ServerTexts, TheControlPanelsLevelsAndTitle) {
  for (const QString& name : kNames) {
    SCOPED_TRACE(s(name));
    Device selector = switchNamed(name);
    // Two parallel lists: "Off" belongs to the value "0" and the name to "10", so they must keep
    // the same length and order.
    selector.SetMeta(models::kMetaSelectorLevels, models::Value::List({"Off", s(name)}));
    selector.SetMeta(models::kMetaSelectorValues, models::Value::List({"0", "10"}));
    auto* panel = widgets::ShowControlPanel(&window, selector, [](auto, auto, auto) {});
    QStringList levels;
    // Joined into one string, a single comparison covers the number, the order and the wording of
    // the level buttons.
    for (auto* b : panel->findChildren<QPushButton*>("controlSelectorLevel")) levels << seenWithMnemonic(b->text());
    EXPECT_EQ(s(levels.join(u'|')), "Off|" + s(name));
    EXPECT_EQ(s(seenInTitle(panel)), s(name));
    panel->close();
    ASSERT_TRUE(nidora::testing::Settle());
  }
}

TEST_F(ServerTexts, TheChartsTitleComparedSensorAndLegend) {
  // Both sensors get the same recorded day whatever is asked for, since this test looks at names
  // and not at curves.
  provider->graph = [](const std::string&, const models::GraphQuery&) {
    return backend::domoticz::DecodeGraph(nidora::testing::fixture("live/d02_graph_temp_day.json"));
  };
  widgets::ChartDialog::SetRangeMemory(nullptr, nullptr);
  const auto thermometer = [](std::string id, const QString& name) {
    Device d;
    d.ID = std::move(id);
    d.Name = s(name);
    d.Type = std::string(models::kTypeSensorTemp);
    d.Value = models::Value::Float(20.5);
    d.Unit = "°C";
    d.SetMeta(models::kMetaGraph, models::Value::Text("temp"));
    return d;
  };
  for (const QString& name : kNames) {
    SCOPED_TRACE(s(name));
    // Sensor "1" is charted and "2" is offered for comparison. They share one name, which is why
    // the legend is expected to hold it twice.
    auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("1", name), service->ProviderGeneration(),
                                            {thermometer("2", name)});
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
    EXPECT_EQ(s(seenInTitle(dialog)), i18n::T("chart.title") + " — " + s(name));
    QMenu* compare = dialog->findChild<QPushButton*>("chartCompare")->menu();
    ASSERT_EQ(compare->actions().size(), 1);
    EXPECT_EQ(s(seenWithMnemonic(compare->actions().front()->text())), s(name));
    compare->actions().front()->trigger();
    // Loading() alone could still be false from the first load, right after the trigger. Requiring
    // two plans as well makes sure the second sensor has come in.
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading() && dialog->Plans().size() == 2; }));
    auto* view = qobject_cast<QGraphicsView*>(dialog->View()->Widget());
    // Without the charts module there is no graphics view to search. The skip ends the whole test
    // in its first round, after the title and the menu have been checked.
    if (!view) GTEST_SKIP() << "no charts module: " << s(dialog->View()->Unavailable());
    QStringList drawn;
    for (QGraphicsItem* item : view->scene()->items())
      if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) drawn << text->toPlainText();
    // The legend names both sensors, each on one line (a line break in a
    // name is a space there).
    EXPECT_EQ(drawn.count(QString(name).replace(u'\n', u' ')), 2) << s(drawn.join(" | "));
    dialog->close();
    ASSERT_TRUE(nidora::testing::Settle());
  }
}

TEST(ServerTextsAlone, TheSettingsServerListAndItsMessageBox) {
  nidora::testing::TempDir dir;
  nidora::testing::FakeStorage storage(dir.path());
  backend::config::ConfigStore config(storage);
  QMainWindow window;
  for (const QString& name : kNames) {
    SCOPED_TRACE(s(name));
    backend::config::BackendEntry entry;
    entry.ID = "casa";
    entry.Name = s(name);
    entry.Type = "domoticz";
    entry.Host = "127.0.0.1";
    entry.Port = 8080;
    // Replaces the whole list, so each round stores a single server. The page is built afterwards
    // and refreshed, so its rows come from this entry.
    ASSERT_TRUE(config.Update([&](backend::config::AppConfig& c) { c.Backends = {entry}; }));
    pages::SettingsPage settings(config, &window);
    settings.Servers().Refresh();
    auto* edit = settings.Servers().List()->findChild<QPushButton*>("editServer");
    auto* remove = settings.Servers().List()->findChild<QPushButton*>("deleteServer");
    ASSERT_TRUE(edit && remove);
    EXPECT_EQ(s(seenInToolTip(edit->toolTip())), i18n::Tf("settings.backend.edit.a11y", s(name)));
    EXPECT_EQ(s(edit->accessibleName()), i18n::Tf("settings.backend.edit.a11y", s(name)));
    EXPECT_EQ(s(seenInToolTip(remove->toolTip())), i18n::Tf("settings.backend.delete.a11y", s(name)));
    const QString row = name + QStringLiteral("  —  127.0.0.1:8080");
    QLabel* text = nullptr;
    // The list can hold another row with this object name, the one of the demo data, so the wanted
    // row is picked by its full text.
    for (auto* l : settings.Servers().List()->findChildren<QLabel*>("backendText"))
      if (l->text() == row) text = l;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(s(seenInLabel(text)), s(row));
    EXPECT_EQ(s(seenInToolTip(text->toolTip())), s(row));

    auto* box = qobject_cast<QMessageBox*>(settings.Servers().ConfirmDelete(entry));
    ASSERT_NE(box, nullptr);
    // Qt gives the text label of a message box this object name. Reading the label rather than
    // box->text() takes in the format the text is drawn with.
    EXPECT_EQ(s(seenInLabel(box->findChild<QLabel*>("qt_msgbox_label"))), i18n::Tf("settings.backend.delete.msg", s(name)));
    box->close();
    ASSERT_TRUE(nidora::testing::Settle());
  }
}
