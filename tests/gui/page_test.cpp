/*
 * Drives the device pages and what surrounds them (cards, dialogs, footer, rooms page, tray menu)
 * through a real DeviceStore whose provider the tests control. A test gives the provider its
 * devices, shows pages over the store, acts on widgets as a user would, then compares three
 * things: the record the page holds, what the card draws, and the commands or fetches that reached
 * the provider. Pages shown over the store share its one list, so a change made through one
 * appears on the others. Answers arrive from background tasks through the event loop, so immediate
 * checks cover what is shown at once and WaitUntil covers what follows from the provider.
 */
#include <gtest/gtest.h>

#include "diag_capture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "backend/domoticz/convert.h"
#include "backend/mock/mock_provider.h"
#include "base/diag.h"
#include "widgets/alarm_dialog.h"
#include "style/theme.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"
#include "widgets/timing.h"
#include "widgets/wrapping_grid.h"
#include "controllable_provider.h"
#include "errorlog/error_log.h"
#include "i18n/i18n.h"
#include "display/state_text.h"
#include "gui_util.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "pages/rooms_page.h"
#include "shell/footer.h"
#include "app/tray.h"
#include "widgets/control_panel.h"
#include <QCheckBox>
#include <QMenu>
#include "fake_domoticz.h"
#include "tasks/tasks.h"

using namespace std::chrono_literals;
using namespace nidora;
using nidora::testing::ControllableProvider;
using nidora::testing::WaitUntil;
using models::Device;
using models::Time;
using models::Value;
using pages::DeviceCategoryPage;

namespace {

// The name is built from the ID, so dev("s1", ...) is called "Device s1"; tests that search or
// sort by name set their own. LastUpdate is the moment of the call, so a test that orders by
// update time must set a clearly older or later one itself.
Device dev(std::string id, std::string type, std::string status, bool controllable = true, bool favorite = false) {
  Device d;
  d.ID = std::move(id);
  d.Name = "Device " + d.ID;
  d.Type = std::move(type);
  d.Status = std::move(status);
  d.Controllable = controllable;
  d.Favorite = favorite;
  d.LastUpdate = Time::Now();
  return d;
}

// The Alarm field is what makes this panel count as armed. The status "on" is not enough:
// FiltersAndAlarmContext checks that a panel with that status and no alarm state is inactive.
Device armedPanel(bool favorite) {
  Device p = dev("panel", "alarm_panel", "on", true, favorite);
  p.Alarm = models::AlarmState::ArmedAway;
  return p;
}

// Each test gets its own provider, service, store and window. The pages receive the store as a
// bare pointer and their contents are children of the window, so both must outlive the pages;
// TearDown sees to that order explicitly.
class PageTest : public ::testing::Test {
 protected:
  // The read-back delay is the time between a command and the re-read of its device. 300 ms is
  // long enough for a test to look at the state shown at once while the device is still pending,
  // and short enough to wait out.
  void SetUp() override {
    widgets::SetReadBackDelay(300ms);
    provider = std::make_shared<ControllableProvider>();
    service = nidora::testing::ServiceOf(provider);
    ASSERT_NE(service, nullptr);
    store = std::make_unique<model::DeviceStore>(service);
    store->SetErrorLog(log);
    store->SetWindow(&window);
    window.resize(1000, 700);
    window.show();
  }
  // The order matters. Pages go first because they point to the store; the gate opens so that a
  // fetch held behind it can end; the background tasks are then waited for, and their queued
  // results are delivered while the store still exists. Only then is the store destroyed. The
  // read-back delay is set through a free function and outlives the fixture, so it is put back for
  // the tests that follow.
  void TearDown() override {
    pages.clear();
    provider->OpenGate();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    store.reset();
    widgets::SetReadBackDelay(1000ms);
  }
  // Does what the shell does to bring a page up: gives it a window, places its content there, and
  // calls OnShow last, once the content is visible. The page is also kept in `pages`, so it stays
  // alive until TearDown even when the test drops the returned pointer.
  std::shared_ptr<DeviceCategoryPage> show(std::shared_ptr<DeviceCategoryPage> page) {
    page->SetWindow(&window);
    page->Content()->setParent(&window);
    page->Content()->resize(1000, 700);
    page->Content()->show();
    page->OnShow();
    pages.push_back(page);
    return page;
  }
  // Both conditions are needed: a page may hold no devices and show a message instead of its grid,
  // and tests go on to look up cards, which exist only for listed devices. A page that is rightly
  // empty must be awaited by its StatusLabel instead.
  bool loaded(const std::shared_ptr<DeviceCategoryPage>& page) {
    return WaitUntil([&] { return page->ShowingGrid() && !page->Devices().empty(); });
  }
  // The record the page shows for `id` (an empty one when it shows none).
  Device record(const std::shared_ptr<DeviceCategoryPage>& page, const std::string& id) {
    // Returns a copy, so it keeps the values of this moment and must be asked again after a
    // change. An empty ID in the result means the page does not list the device, which is how
    // tests check that something was not added.
    for (const auto& d : page->Devices())
      if (d.ID == id) return d;
    return {};
  }
  // Looks among the visible cards only, so a hidden card that still carries the ID is not taken
  // for the one on screen. The result is null when the page shows no such card, and tests ask
  // again after a change rather than rely on an old pointer.
  widgets::DeviceCard* cardOf(const std::shared_ptr<DeviceCategoryPage>& page, const std::string& id) {
    for (auto* card : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (card->isVisible() && card->GetDevice().ID == id) return card;
    return nullptr;
  }

  std::shared_ptr<ControllableProvider> provider;
  std::shared_ptr<backend::Service> service;
  // Shared by the store, which writes the failures, and by the footer in the test of the error
  // button, which reads them.
  std::shared_ptr<errorlog::ErrorLog> log = errorlog::New();
  std::unique_ptr<model::DeviceStore> store;
  QMainWindow window;
  // Holds the shown pages for the length of the test; also walked by the test that switches back
  // and forth between them.
  std::vector<std::shared_ptr<DeviceCategoryPage>> pages;
};

}  // namespace

TEST_F(PageTest, TapTogglesAtOnceAndTheRefreshDoesNotOverwrite) {
  provider->SetDevices({dev("s1", "switch", "off"), dev("t1", "sensor_temp", "off", false)});
  provider->applyCommands = false;  // the server answers OK but still reports "off"
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));

  auto* card = cardOf(page, "s1");
  ASSERT_NE(card, nullptr);
  // The point (54, 50) lies in the body of the card, where a tap runs the device's main action.
  // The star sits in the bottom-left corner, which the favourite tests hit with (10, height - 10).
  card->Tapped(QPointF(54, 50));
  EXPECT_EQ(record(page, "s1").Status, "on") << "the new state shows at once";
  EXPECT_EQ(card->Shown().value, "On");
  EXPECT_TRUE(page->PendingIDs().contains("s1"));

  // A refresh during the wait leaves the pending record alone.
  page->Refresh();
  // The first fetch was the page's load, so a count of 2 means the refresh has reached the
  // provider. The events are then processed so that its answer, which still says "off", has a
  // chance to overwrite the pending record if the store let it.
  ASSERT_TRUE(WaitUntil([&] { return provider->fetches.load() >= 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(record(page, "s1").Status, "on");

  // After the re-read the card shows what the server says.
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  // The provider accepted the command but did not apply it, so the re-read brings back "off". This
  // shows that the final state comes from the server and not from the command that was sent.
  EXPECT_EQ(record(page, "s1").Status, "off");
  ASSERT_EQ(provider->Commands().size(), 1u);
  EXPECT_EQ(provider->Commands()[0].Action, "on");
  EXPECT_EQ(provider->Commands()[0].DeviceID, "s1");

  // A sensor is not controllable: a tap sends nothing.
  cardOf(page, "t1")->Tapped(QPointF(54, 50));
  QCoreApplication::processEvents();
  EXPECT_EQ(provider->Commands().size(), 1u);
}

// A theme change while the page is shown draws its cards in the new colours
// at once, with no refresh of the devices.
TEST_F(PageTest, AThemeChangeRedrawsTheShownCards) {
  // Restores the light theme in a destructor because the theme belongs to the whole application: a
  // failed ASSERT returns from the test early, and later tests would otherwise run in the dark
  // one.
  struct ThemeBack {
    ~ThemeBack() { style::ApplyTheme(qApp, "light"); }
  } back;
  style::ApplyTheme(qApp, "light");
  provider->SetDevices({dev("d1", "switch", "off"), dev("d2", "light", "on")});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  QCoreApplication::processEvents();
  // The test starts in the light theme, so "dark" and then "light" are both real changes.
  // Comparing with a card built on the spot avoids writing colours into the test: the shown card
  // must match whatever the current theme gives for the same device.
  for (const char* theme : {"dark", "light"}) {
    style::ApplyTheme(qApp, theme);
    for (const char* id : {"d1", "d2"}) {
      widgets::DeviceCard* card = cardOf(page, id);
      ASSERT_NE(card, nullptr);
      // What a card made now, in this theme, is filled with.
      const widgets::DeviceCard fresh(card->GetDevice(), nullptr);
      EXPECT_EQ(card->Shown().bgFill, fresh.Shown().bgFill) << id << " after switching to " << theme;
      EXPECT_EQ(card->Shown().nameColor, fresh.Shown().nameColor) << id << " after switching to " << theme;
    }
  }
}

TEST_F(PageTest, FailedCommandRestoresThePreviousRecord) {
  // Collects the diagnostic messages for this test, because a failed command is reported there and
  // leaves the error log empty; a failed fetch does go to the error log.
  nidora::testing::DiagCapture diag;
  provider->SetDevices({dev("s1", "light", "on"), dev("u1", "switch", "unknown")});
  provider->failCommand = true;
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  cardOf(page, "s1")->Tapped(QPointF(54, 50));
  EXPECT_EQ(record(page, "s1").Status, "off");
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  // The pending state "off" was only a forecast. When the command fails the record from before the
  // tap returns, so the card ends on "on" as it began.
  EXPECT_EQ(record(page, "s1").Status, "on");
  EXPECT_TRUE(diag.HasPrefix("Command error: domoticz ha risposto con ERR"));
  EXPECT_FALSE(log->HasErrors()) << "command errors do not go to the error log";

  // "unknown" is sent "on" and shown "on" until the re-read.
  provider->failCommand = false;
  // With commands accepted but not applied, the server keeps reporting "unknown", so the "on" seen
  // right after the tap can only come from the store's own forecast.
  provider->applyCommands = false;
  cardOf(page, "u1")->Tapped(QPointF(54, 50));
  EXPECT_EQ(record(page, "u1").Status, "on");
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  EXPECT_EQ(provider->Commands().back().Action, "on");
}

TEST_F(PageTest, SlowFetchDropsFurtherRefreshes) {
  provider->SetDevices({dev("a", "switch", "off")});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  const int before = provider->fetches.load();

  // The closed gate holds a fetch open for as long as the test needs. The provider counts a fetch
  // when it begins, so fetches is already before + 1 while fetchesInFlight is 1.
  provider->CloseGate();
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return provider->fetchesInFlight.load() == 1; }));
  page->Refresh();
  page->Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(provider->fetches.load(), before + 1) << "refreshes during a slow fetch are dropped, not queued";

  provider->OpenGate();
  ASSERT_TRUE(WaitUntil([&] { return provider->fetchesInFlight.load() == 0; }));
  // Once the slow refresh has released its token a new one starts.
  ASSERT_TRUE(WaitUntil([&] {
    // The refresh is asked for inside the wait, over and over, because fetchesInFlight drops to 0
    // before the store has finished with the slow answer. A single call made in that gap would be
    // dropped and the count would never reach before + 2.
    page->Refresh();
    return provider->fetches.load() >= before + 2;
  }));
}

TEST_F(PageTest, MergeKeepsMissingDevicesAndAddsNone) {
  provider->SetDevices({dev("a", "switch", "off"), dev("b", "switch", "off")});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  // The server now lacks "a", reports "b" as on and has a new "c". Merging changes the fields of
  // known devices but not the set: the page ends with a and b in their old order, b switched on.
  provider->SetDevices({dev("b", "switch", "on"), dev("c", "switch", "on")});
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return record(page, "b").Status == "on"; }));
  ASSERT_EQ(page->Devices().size(), 2u);
  EXPECT_EQ(page->Devices()[0].ID, "a") << "a device missing from the refresh keeps its card";
  EXPECT_EQ(page->Devices()[1].ID, "b");
  EXPECT_EQ(record(page, "c").ID, "") << "new devices wait for a full load";

  // A refresh that fails only reaches the error log.
  provider->failFetch = true;
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return log->HasErrors(); }));
  EXPECT_TRUE(page->ShowingGrid());
  EXPECT_EQ(log->Entries().back().Message, "server unreachable");
}

TEST_F(PageTest, ARefreshRedrawsOnlyTheCardsThatChanged) {
  std::vector<Device> list;
  for (int i = 0; i < 12; ++i) list.push_back(dev("d" + std::to_string(i), "switch", "off"));
  provider->SetDevices(list);
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  QCoreApplication::processEvents();
  // Maps each visible card's device ID to its redraw count, so two snapshots can be compared
  // whole. Keying by ID keeps the comparison independent of the order in which the widgets are
  // found.
  const auto redraws = [&] {
    std::map<std::string, std::uint64_t> out;
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->isVisible()) out[c->GetDevice().ID] = c->RedrawCount();
    return out;
  };
  const auto before = redraws();
  ASSERT_EQ(before.size(), 12u);

  // Nothing new: no record changes, no card redraws.
  EXPECT_TRUE(store->MergeFetched(list).empty());
  EXPECT_EQ(redraws(), before);

  // One device switched, in a list that arrives in another order.
  auto fetched = list;
  // Device d5 is at index 5 and, after the reversal of twelve entries, arrives at index 6.
  // MergeFetched must still answer {5}: devices are matched by ID, and the rows it returns are
  // positions in the store's own list, not in the one received.
  fetched[5].Status = "on";
  std::reverse(fetched.begin(), fetched.end());
  EXPECT_EQ(store->MergeFetched(fetched), std::vector<int>{5});
  const auto after = redraws();
  // Exactly one more redraw is expected for d5 and none for the other eleven. A merge that redrew
  // every card would still show the right states, so only the counts can reveal it.
  for (const auto& [id, count] : after) EXPECT_EQ(count, before.at(id) + (id == "d5" ? 1 : 0)) << id;
  EXPECT_EQ(record(page, "d5").Status, "on");
}

TEST_F(PageTest, EmptyAndFailedLoadsShowAMessage) {
  provider->SetDevices({dev("a", "switch", "off")});
  // The server does have a device, but it is no favourite, so the home page is loaded and empty.
  // Its message must then speak of favourites, not of a server with no devices.
  auto home = show(pages::NewHomePage(store.get()));
  ASSERT_TRUE(WaitUntil([&] {
    return home->StatusLabel()->text() == "No favourite devices.\nMark devices as favourite in Domoticz.";
  }));
  EXPECT_FALSE(home->ShowingGrid());

  // A filter that refuses every device gives an empty page from a list that is already loaded.
  // There is no wait here: the message must be right when show returns, with no fetch in between.
  auto generic = show(pages::newDevicePage(store.get(), {"T", [](const Device&) { return false; }, ""}));
  EXPECT_EQ(generic->StatusLabel()->text(), "No devices found") << "from what the store holds, at once";

  // A load that fails with nothing to show: every page says why.
  provider->failFetch = true;
  auto failing = show(pages::NewSwitchesPage(store.get()));
  // The list is emptied and read again, and the read fails. With a filled list a failed refresh
  // would keep the cards, as the merge test shows; the error text takes the page only when there
  // is nothing else to show. The home page changes too, since it hangs on the same store.
  store->Reload();
  ASSERT_TRUE(WaitUntil([&] { return failing->StatusLabel()->text() == "Error: server unreachable"; }));
  EXPECT_EQ(home->StatusLabel()->text(), "Error: server unreachable");
  EXPECT_TRUE(log->HasErrors());
}

// A failed read puts the red button in the footer; once the server answers
// again the button goes (the dialog still lists the failure, marked ended).
TEST_F(PageTest, TheErrorButtonGoesWhenTheServerAnswersAgain) {
  shell::Footer footer([] {});
  footer.SetWindow(&window);
  footer.SetErrorLog(log);
  footer.SetPageKind(shell::PageKind::Devices);
  provider->SetDevices({dev("a", "switch", "off")});
  auto page = show(pages::NewSwitchesPage(store.get()));
  ASSERT_TRUE(loaded(page));
  EXPECT_FALSE(footer.ErrorButtonShown());

  provider->fetchError = "connessione a Domoticz fallita: timeout";
  provider->failFetch = true;
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return footer.ErrorButtonShown(); }));
  EXPECT_TRUE(page->ShowingGrid()) << "the last known devices stay";
  // A second, separate failure. The devices and the rooms are each followed on their own, so the
  // log holds two entries and the button must stay until both have ended.
  provider->failRooms = true;
  store->LoadRooms();
  ASSERT_TRUE(WaitUntil([&] { return log->Entries().size() == 2u; }));

  provider->failFetch = false;
  page->Refresh();
  // The device fetch failed first, so its entry is at the front. Its success marks that entry as
  // ended and leaves the one for the rooms open, which is why the button is still expected.
  ASSERT_TRUE(WaitUntil([&] { return log->Entries().front().Ended; }));
  EXPECT_TRUE(footer.ErrorButtonShown()) << "the rooms still fail";
  provider->failRooms = false;
  store->LoadRooms();
  ASSERT_TRUE(WaitUntil([&] { return !footer.ErrorButtonShown(); }));
  ASSERT_EQ(log->Entries().size(), 2u) << "the log keeps them";

  QDialog* dialog = footer.showErrorDialog();
  ASSERT_NE(dialog, nullptr);
  // Ended entries stay in the dialog: two messages are listed, and both carry the "resolved" label
  // although the button itself is already gone.
  EXPECT_EQ(dialog->findChildren<QLabel*>("errorMessage").size(), 2);
  const auto ended = dialog->findChildren<QLabel*>("errorEnded");
  ASSERT_EQ(ended.size(), 2);
  EXPECT_EQ(ended[0]->text(), "resolved");
  dialog->close();

  // It fails again: a problem again.
  provider->failFetch = true;
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return footer.ErrorButtonShown(); }));
}

TEST_F(PageTest, FiltersAndAlarmContext) {
  Device lux = dev("lux", "sensor_lux", "off", false);
  Device temp = dev("temp", "sensor_temp", "off", false);
  Device air = dev("air", "sensor_air", "off", false);
  Device sw = dev("sw", "switch", "on", true, true);
  // The panel is armed but not a favourite, while "sw" is one. The home page therefore holds only
  // "sw" and knows of no alarm, and the temperatures page knows of it although it does not list
  // the panel.
  provider->SetDevices({armedPanel(/*favorite=*/false), lux, temp, air, sw});

  auto home = show(pages::NewHomePage(store.get()));
  auto dashboard = show(pages::NewDashboardPage(store.get()));
  auto temps = show(pages::NewTemperaturesPage(store.get()));
  auto switches = show(pages::NewSwitchesPage(store.get()));
  ASSERT_TRUE(loaded(home) && loaded(dashboard) && loaded(temps) && loaded(switches));

  EXPECT_FALSE(home->AlarmActive()) << "the home page sees only its favourites";
  EXPECT_TRUE(home->AlarmSince().IsZero());
  EXPECT_TRUE(dashboard->AlarmActive());
  EXPECT_TRUE(temps->AlarmActive()) << "a filtered page looks for the panel before filtering";

  std::vector<std::string> ids;
  for (const auto& d : temps->Devices()) ids.push_back(d.ID);
  // "lux" is a sensor too but does not belong to the temperatures page, so the type decides and
  // not merely being a sensor. Both lists also keep the server's order.
  EXPECT_EQ(ids, (std::vector<std::string>{"temp", "air"}));
  ids.clear();
  for (const auto& d : switches->Devices()) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"panel", "sw"}));

  // Cards of the dashboard offer the star; the others do not.
  EXPECT_NE(cardOf(dashboard, "sw")->Shown().fav, nullptr);
  EXPECT_EQ(cardOf(switches, "sw")->Shown().fav, nullptr);

  EXPECT_TRUE(pages::AlarmPanelActive(armedPanel(false)));
  Device normal = armedPanel(false);
  normal.Alarm = models::AlarmState::Disarmed;
  EXPECT_FALSE(pages::AlarmPanelActive(normal));
  // The status is "on" but the alarm state was left unset: AlarmPanelActive goes by the alarm
  // state.
  EXPECT_FALSE(pages::AlarmPanelActive(dev("p", "alarm_panel", "on")));
}

TEST_F(PageTest, FavouriteFlipRollsBackOnFailure) {
  provider->SetDevices({dev("a", "switch", "off", true, false)});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  // The star sits in the bottom-left corner, so its position depends on the height the grid gave
  // the card. Reading the height keeps the tap on it if the layout changes.
  const double h = cardOf(page, "a")->height();
  cardOf(page, "a")->Tapped(QPointF(10, h - 10));  // bottom-left corner: the star
  EXPECT_TRUE(record(page, "a").Favorite);
  ASSERT_TRUE(WaitUntil([&] { return provider->Favorites().size() == 1; }));
  EXPECT_EQ(provider->Favorites()[0], (std::pair<std::string, bool>{"a", true}));

  provider->failFavorite = true;
  cardOf(page, "a")->Tapped(QPointF(10, h - 10));
  // The star goes out at once, before the provider has answered, and comes back when the answer is
  // a failure. This check needs no wait; adding one could let the rollback happen first and hide
  // the immediate change.
  EXPECT_FALSE(record(page, "a").Favorite);
  ASSERT_TRUE(WaitUntil([&] { return record(page, "a").Favorite; })) << "restored after the failure";
  EXPECT_TRUE(page->PendingIDs().empty());
}

TEST_F(PageTest, OnePollWhileAPageIsShown) {
  provider->SetDevices({dev("a", "switch", "off")});
  auto page = show(pages::NewDashboardPage(store.get()));
  auto other = show(pages::NewSwitchesPage(store.get()));
  EXPECT_TRUE(store->Polling());
  page->OnHide();
  QCoreApplication::processEvents();
  EXPECT_TRUE(store->Polling()) << "another page is still shown";
  other->OnHide();
  // Hiding a page twice must take away one view, not two. Two pages were shown and each is hidden,
  // so ViewsShown ends at 0; counting the repeated call would leave it wrong for the next OnShow.
  other->OnHide();  // idempotent
  ASSERT_TRUE(WaitUntil([&] { return !store->Polling(); }));
  EXPECT_EQ(store->ViewsShown(), 0);

  // One tick with the shortest interval refreshes the data.
  page->OnShow();
  ASSERT_TRUE(loaded(page));
  service->SetRefreshInterval(1s);
  const int before = provider->fetches.load();
  // Started again after the interval was changed, so that the poll runs with the new one. The wait
  // of 3000 ms leaves room for a tick that is due after one second.
  store->StartPolling();
  ASSERT_TRUE(WaitUntil([&] { return provider->fetches.load() > before; }, 3000));

  // A reload from a background task empties and reloads the list; the poll
  // goes on.
  provider->SetDevices({dev("n", "switch", "on")});
  tasks::RunInBackground([s = store.get()] { s->Reload(); });
  // Reload empties the list before the new one arrives, so the predicate checks for an empty list
  // before it looks at the first device. Without that check it would read past the end during the
  // gap.
  ASSERT_TRUE(WaitUntil([&] { return !page->Devices().empty() && page->Devices()[0].ID == "n"; }));
  EXPECT_TRUE(store->Polling());
}

TEST_F(PageTest, ThePagesShareOneListAndAPageVisitedBeforeShowsItsCardsAtOnce) {
  Device lamp = dev("lamp", "light", "off", true, /*favorite=*/true);
  Device temp = dev("temp", "sensor_temp", "off", false);
  provider->SetDevices({lamp, temp, dev("sw", "switch", "on")});
  auto home = show(pages::NewHomePage(store.get()));
  ASSERT_TRUE(loaded(home));
  // All three pages are shown after the home page has loaded the list, so they are filled from the
  // store. Of the three devices the dashboard holds all, the switches page the lamp and the
  // switch, and the temperatures page the sensor, which gives the counts 3, 2 and 1 below.
  std::vector<std::shared_ptr<DeviceCategoryPage>> others = {
      show(pages::NewDashboardPage(store.get())), show(pages::NewSwitchesPage(store.get())),
      show(pages::NewTemperaturesPage(store.get()))};
  // Each page shows its cards in its first frame: no "Loading…" in between.
  for (const auto& page : others) EXPECT_TRUE(page->ShowingGrid()) << page->Title();
  // Back and forth between the pages.
  for (int round = 0; round < 3; ++round)
    for (const auto& page : pages) {
      page->OnHide();
      page->OnShow();
      EXPECT_TRUE(page->ShowingGrid()) << page->Title();
    }
  QCoreApplication::processEvents();
  ASSERT_TRUE(nidora::testing::Settle(2000));
  // Four pages were shown, then hidden and shown three times over. Settling first lets any further
  // fetch begin and be counted, so the 1 means that coming back to a page asks the server for
  // nothing.
  EXPECT_EQ(provider->fetches.load(), 1) << "one whole list for every page";
  EXPECT_EQ(home->Devices().size(), 1u);
  EXPECT_EQ(others[0]->Devices().size(), 3u);
  EXPECT_EQ(others[1]->Devices().size(), 2u);
  EXPECT_EQ(others[2]->Devices().size(), 1u);

  // A switch on one page shows on every page that holds the device.
  cardOf(others[1], "lamp")->Tapped(QPointF(54, 50));
  EXPECT_EQ(record(home, "lamp").Status, "on");
  EXPECT_EQ(cardOf(home, "lamp")->GetDevice().Status, "on");
  // A device unmarked as favourite leaves the home page at once.
  const double h = cardOf(others[0], "lamp")->height();
  // The tap on the lamp has left it pending, so its read-back is waited for before the star is
  // tapped. The two gestures then do not overlap, and the checks below concern the favourite
  // alone.
  ASSERT_TRUE(WaitUntil([&] { return store->PendingIDs().empty(); }));
  cardOf(others[0], "lamp")->Tapped(QPointF(10, h - 10));
  EXPECT_TRUE(home->Devices().empty());
  EXPECT_EQ(home->StatusLabel()->text(), "No favourite devices.\nMark devices as favourite in Domoticz.");
  EXPECT_FALSE(home->ShowingGrid());
}

TEST_F(PageTest, AlarmDialogArmsAndReadsBack) {
  // The alarm commands run against the mock provider here, connected and made active before the
  // service takes its manager. The fixture's own provider is out of use for the rest of this test,
  // so its lists of commands and fetches say nothing.
  auto demoManager = std::make_shared<backend::Manager>();
  auto demo = std::make_shared<backend::mock::MockProvider>();
  ASSERT_TRUE(demo->Connect(base::Context()));
  ASSERT_TRUE(demoManager->RegisterProvider("mock", demo));
  ASSERT_TRUE(demoManager->SetActiveProvider("mock"));
  service->ReplaceBackendManager(demoManager);

  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  auto* card = cardOf(page, "panel1");
  ASSERT_NE(card, nullptr);
  card->Tapped(QPointF(54, 50));
  auto* dialog = window.findChild<widgets::AlarmDialog*>("alarmDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(page->PendingIDs().contains("panel1"));
  EXPECT_EQ(dialog->findChild<QLabel*>("alarmState")->text(), "Current state: Disarmed");
  EXPECT_EQ(dialog->windowTitle(), "Security Panel — Pannello Allarme");

  dialog->findChild<QLineEdit*>("alarmPin")->setText("1234");
  dialog->findChild<QPushButton*>("alarmArmAway")->click();
  ASSERT_TRUE(WaitUntil([&] { return !dialog->findChild<QPushButton*>("alarmCancel")->isEnabled(); }))
      << "busy while the command runs";
  // The dialog deletes itself on success, and the QPointer becomes null when that happens. The
  // bare `dialog` pointer must not be used after this wait.
  QPointer<widgets::AlarmDialog> alive(dialog);
  ASSERT_TRUE(WaitUntil([&] { return alive.isNull(); })) << "success closes the dialog";
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  EXPECT_EQ(record(page, "panel1").Alarm, models::AlarmState::ArmedAway);
  EXPECT_TRUE(page->AlarmActive());
}

TEST_F(PageTest, AlarmDialogShowsTheRejection) {
  Device panel = armedPanel(false);
  provider->SetDevices({panel});
  // The provider will refuse the command as a wrong code. The dialog must then stay open with its
  // message and enable its fields again, so the user can retry without opening it anew.
  provider->commandErrorKind = std::string(backend::kWrongCode);
  provider->failCommand = true;
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  cardOf(page, "panel")->Tapped(QPointF(54, 50));
  QPointer<widgets::AlarmDialog> dialog = window.findChild<widgets::AlarmDialog*>("alarmDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("alarmState")->text(), "Current state: Armed — Away");
  dialog->findChild<QPushButton*>("alarmDisarm")->click();  // empty PIN
  auto* error = dialog->findChild<QLabel*>("alarmError");
  ASSERT_TRUE(WaitUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text(), "\u274C domoticz ha risposto con ERR: WRONG CODE");
  EXPECT_TRUE(dialog->findChild<QPushButton*>("alarmDisarm")->isEnabled());
  EXPECT_TRUE(dialog->findChild<QLineEdit*>("alarmPin")->isEnabled());
  ASSERT_EQ(provider->Commands().size(), 1u);
  EXPECT_EQ(provider->Commands()[0].Action, "alarm_disarm");
  EXPECT_EQ(provider->Commands()[0].Params->Find(models::kParamPin)->AsText()->size(), 0u) << "empty PIN sent as is";

  EXPECT_TRUE(page->PendingIDs().contains("panel")) << "pending while the dialog is open";

  // A second attempt that works closes the dialog and the page shows the
  // panel as read back.
  provider->failCommand = false;
  // The same dialog is used again, which also proves that the first failure left it in working
  // order. The device was pending all along and is released only after the dialog has closed and
  // the panel has been read back.
  dialog->findChild<QPushButton*>("alarmDisarm")->click();
  ASSERT_TRUE(WaitUntil([&] { return dialog.isNull(); }));
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  EXPECT_EQ(record(page, "panel").Alarm, models::AlarmState::Disarmed);
  EXPECT_FALSE(page->AlarmActive());

  struct Case {
    std::string raw, want;
  };
  // Each case goes from the server's raw text to an alarm state and then to words. "Normal"
  // becomes Disarmed and is worded "Disarmed"; "Tamper" matches no known state, so the raw text
  // kept in the metadata is shown as it came.
  for (const Case& c : {Case{"", "Unknown"}, Case{"Alert", "⚠ ALERT"}, Case{"Normal", "Disarmed"},
                        Case{"Arm Home", "Armed — Home"}, Case{"Armed Away", "Armed — Away"}, Case{"Tamper", "Tamper"}}) {
    Device p = dev("p", "alarm_panel", "on");
    p.Alarm = backend::domoticz::AlarmStateOf(c.raw);
    p.SetMeta(models::kMetaRawStatus, Value::Text(c.raw));
    EXPECT_EQ(widgets::formatAlarmStatus(p), c.want) << c.raw;
  }

  // In both languages the dialog and the card word the panel's state alike.
  struct Words {
    models::AlarmState state;
    const char* en;
    const char* it;
  };
  for (const Words& w : {Words{models::AlarmState::Disarmed, "Disarmed", "Disarmato"},
                         Words{models::AlarmState::ArmedHome, "Armed — Home", "Armato (Casa)"},
                         Words{models::AlarmState::ArmedAway, "Armed — Away", "Armato (Fuori)"},
                         Words{models::AlarmState::Alert, "⚠ ALERT", "⚠ ALERT"},
                         Words{models::AlarmState::None, "Unknown", "Sconosciuto"}}) {
    Device p = dev("p", "alarm_panel", "on");
    p.Alarm = w.state;
    for (const char* language : {"it", "en"}) {
      i18n::SetLanguage(language);
      const std::string want = std::string(language) == "it" ? w.it : w.en;
      EXPECT_EQ(widgets::formatAlarmStatus(p), want) << language;
      EXPECT_EQ(display::DeviceStateText(p), want) << language;
    }
  }
  // The language is set for the whole program, so it goes back to English for the later tests,
  // which compare English texts.
  i18n::SetLanguage("en");
}

TEST_F(PageTest, HistoryDialogClosedWhileLoadingChangesNothing) {
  provider->hangHistory = true;
  auto* dialog = widgets::ShowHistoryDialog(&window, service, dev("a", "switch", "on"), service->ProviderGeneration());
  EXPECT_EQ(dialog->windowTitle(), "History — Device a");
  // A copy of the request's context, taken while the dialog is open, so that its cancellation can
  // be checked after close without touching the dialog.
  const base::Context request = dialog->Request();
  dialog->close();
  EXPECT_TRUE(request.Done()) << "closing cancels the request";
  ASSERT_TRUE(WaitUntil([&] { return provider->historyCancelled.load(); }));
  ASSERT_TRUE(nidora::testing::Settle(2000));
  QCoreApplication::processEvents();  // the late result is dropped

  // A normal opening lists the grouped events and the raw total.
  provider->hangHistory = false;
  const auto now = Time::Clock::now();
  // Forty events ten seconds apart, alternating "On" and "Off" and reaching back 390 seconds. The
  // total must give the number of raw events, 40, however many rows the dialog groups them into.
  for (int i = 0; i < 40; ++i)
    provider->history.push_back({Time(now - std::chrono::seconds(i * 10), Time::Zone::Local), i % 2 ? "Off" : "On"});
  auto* shown = widgets::ShowHistoryDialog(&window, service, dev("a", "switch", "on"), service->ProviderGeneration());
  ASSERT_TRUE(WaitUntil([&] { return shown->findChild<QLabel*>("historyTotal") != nullptr; }));
  EXPECT_EQ(shown->findChild<QLabel*>("historyTotal")->text(), "Total events: 40");
  shown->close();
}

TEST_F(PageTest, ServerTextIsNeverRenderedAsMarkup) {
  const std::string markup = "<img src=\"file:///etc/passwd\"><b>bold</b>";
  // Fails when a label that is not set to plain text contains "<". A QLabel left on its default
  // format guesses from the text and would render such a string as rich text, so the format must
  // be set explicitly wherever server text is shown.
  const auto plain = [](QWidget* root) {
    for (auto* label : root->findChildren<QLabel*>())
      if (label->textFormat() != Qt::PlainText && label->text().contains('<')) return false;
    return true;
  };
  // A page's error message.
  provider->fetchError = markup;
  provider->failFetch = true;
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(WaitUntil([&] { return page->StatusLabel()->text().contains("<b>bold</b>"); }));
  EXPECT_TRUE(plain(page->Content()));

  // History values.
  provider->history.push_back({Time::Now(), markup});
  auto* history = widgets::ShowHistoryDialog(&window, service, dev("a", "switch", "on"), service->ProviderGeneration());
  ASSERT_TRUE(WaitUntil([&] { return history->findChild<QLabel*>("historyTotal") != nullptr; }));
  bool shown = false;
  // Makes sure that the markup really is on display in some label. Otherwise the check on the
  // formats would pass for a dialog that had not shown the value at all.
  for (auto* label : history->findChildren<QLabel*>()) shown = shown || label->text().contains("<b>bold</b>");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(plain(history));
  history->close();

  // The alarm panel's state.
  Device panel = armedPanel(true);
  // For the state Other the dialog shows the raw status from the metadata, which is the way server
  // text can reach this label.
  panel.Alarm = models::AlarmState::Other;
  panel.SetMeta(models::kMetaRawStatus, Value::Text(markup));
  auto* alarm = widgets::ShowAlarmDialog(&window, [](models::DeviceCommand, widgets::AlarmDialog::Done) {}, nullptr, panel);
  EXPECT_TRUE(alarm->findChild<QLabel*>("alarmState")->text().contains("<b>bold</b>"));
  EXPECT_TRUE(plain(alarm));
  alarm->close();
}

TEST_F(PageTest, APushIsNotUndoneByAnAnswerThatWasUnderWayBeforeIt) {
  provider->SetDevices({dev("a", "switch", "off"), dev("b", "switch", "off")});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  // A refresh is under way with the state from before the push.
  provider->CloseGate();
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return provider->fetchesInFlight == 1; }));
  // The push carries the service's current generation, which ties it to the server in use. It
  // changes "a" and ignores "elsewhere", since a push, like a merge, adds no devices.
  store->ApplyPushed({dev("a", "switch", "on"), dev("elsewhere", "switch", "on")}, service->ProviderGeneration());
  EXPECT_EQ(record(page, "a").Status, "on") << "shown at once";
  EXPECT_EQ(record(page, "elsewhere").ID, "") << "a device the page does not show is not added";
  provider->OpenGate();
  // The wait is for the end of the refresh and not for a state: "a" is expected to stay "on", so
  // only the finished refresh proves that the older answer was looked at and set aside.
  ASSERT_TRUE(WaitUntil([&] { return !store->RefreshRunning(); }));
  EXPECT_EQ(record(page, "a").Status, "on") << "the older answer does not undo the push";

  // A push of another server's records changes nothing.
  store->ApplyPushed({dev("b", "switch", "on")}, service->ProviderGeneration() + 1);
  EXPECT_EQ(record(page, "b").Status, "off");
  // The next answer, begun after the push, is taken as usual.
  provider->SetDevices({dev("a", "switch", "off"), dev("b", "switch", "off")});
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return record(page, "a").Status == "off"; }));
}

TEST_F(PageTest, TheFirstAnswerOverTheSavedListRedrawsOnlyWhatChangedAndIsFetchedOnce) {
  // The list saved by the last run: b was on then.
  const std::vector<Device> now = {dev("a", "switch", "off"), dev("b", "switch", "off"), dev("c", "switch", "off")};
  // The saved list differs from the server's in one place, index 1, so a correct first answer must
  // report row 1 and nothing else.
  std::vector<Device> saved = now;
  saved[1].Status = "on";
  provider->SetDevices(now);
  store->SeedCached(saved, 1765800000);
  provider->CloseGate();
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(WaitUntil([&] { return provider->fetchesInFlight == 1; }));
  EXPECT_EQ(record(page, "b").Status, "on") << "the saved list until the server answers";
  // The connection is up and asks the page to refresh while the load waits
  // for its answer: no second whole list.
  page->Refresh();
  // The load already under way will bring a whole list, so the request is remembered and not
  // started. It runs once that answer has been taken, which makes the second fetch awaited below.
  EXPECT_FALSE(store->RefreshRunning());
  // The spies are attached after the page was shown from the saved list, so they count only what
  // the server's answer causes: no reset and one change of rows.
  QSignalSpy resets(store.get(), &model::DeviceStore::listReset);
  QSignalSpy rows(store.get(), &model::DeviceStore::rowsChanged);
  provider->OpenGate();
  ASSERT_TRUE(WaitUntil([&] { return store->CachedAt() == 0; }));
  EXPECT_EQ(record(page, "b").Status, "off");
  EXPECT_EQ(resets.count(), 0) << "the unchanged cards stay as they are";
  ASSERT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.at(0).at(0).value<QList<int>>(), QList<int>{1});
  // What changed after that answer is asked once it is taken.
  ASSERT_TRUE(WaitUntil([&] { return provider->fetches == 2 && !store->Busy(); }));
  // Gives a surplus fetch the time to start; checking at once could pass before a third one had
  // begun.
  QTest::qWait(50);
  EXPECT_EQ(provider->fetches, 2) << "one refresh, not one per request";
}

TEST_F(PageTest, ASavedListReadWhileTheFirstAnswerIsUnderWayGivesWayToThatAnswer) {
  // A slow disk: the saved list comes after the first fetch began.
  const std::vector<Device> now = {dev("a", "switch", "off"), dev("b", "switch", "off")};
  std::vector<Device> saved = now;
  saved[1].Status = "on";
  provider->SetDevices(now);
  provider->CloseGate();
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(WaitUntil([&] { return provider->fetchesInFlight == 1; }));
  // The seed arrives with the fetch already running. It must not count as news more recent than
  // that fetch, or the answer would be set aside as out of date and the page would stay on the
  // saved states.
  store->SeedCached(saved, 1765800000);
  EXPECT_EQ(record(page, "b").Status, "on") << "the saved list until the server answers";
  provider->OpenGate();
  ASSERT_TRUE(WaitUntil([&] { return store->CachedAt() == 0; })) << "the answer is taken, not dropped as older";
  EXPECT_EQ(record(page, "b").Status, "off");
  EXPECT_FALSE(store->Seeded());
}

// ------------------------------------------------------------ rooms, search, order

namespace {

// The devices of the live 2025.1 server, as its whole list gives them.
std::vector<Device> liveDevices() {
  // A fixture that cannot be decoded is reported as a failure and yields an empty list, so the
  // caller goes on without reading an absent value.
  auto list = backend::domoticz::decodeDeviceList(nidora::testing::fixture("live/c01_getdevices_full.json"));
  EXPECT_TRUE(list);
  return list ? *list : std::vector<Device>{};
}

// Compares lists by name alone: order is ignored and two devices of the same name count as one.
std::set<std::string> namesOf(const std::vector<Device>& list) {
  std::set<std::string> names;
  for (const Device& d : list) names.insert(d.Name);
  return names;
}

std::vector<std::string> orderOf(const std::shared_ptr<DeviceCategoryPage>& page) {
  std::vector<std::string> ids;
  for (const Device& d : page->Devices()) ids.push_back(d.ID);
  return ids;
}

}  // namespace

// The rooms of a live server as cards with their counts; a room's page
// holds the plan's devices and scene, a scene the server pushes without its
// rooms stays in its room, and the back key returns to the rooms.
TEST_F(PageTest, RoomsOfALiveServer) {
  provider->SetDevices(liveDevices());
  provider->SetRooms({{"2", "Living Room"}, {"3", "Bedroom"}});
  auto rooms = pages::NewRoomsPage(store.get());
  int titleChanges = 0;
  // Counts the title changes, one for entering a room and one for leaving it; whoever shows the
  // title must be told both times.
  rooms->SetOnTitleChanged([&] { ++titleChanges; });
  rooms->Content()->setParent(&window);
  rooms->Content()->resize(1000, 700);
  rooms->Content()->show();
  rooms->OnShow();
  const auto cards = [&] {
    std::map<QString, QString> shown;
    for (auto* card : rooms->RoomGrid()->viewport()->findChildren<pages::RoomCard*>())
      if (card->isVisible()) shown[card->accessibleName()] = card->accessibleDescription();
    return shown;
  };
  // The rooms and the devices are read separately, so the cards can appear first with "0 devices".
  // The wait therefore needs both cards and a real count. The map is sorted by name, so begin() is
  // "Bedroom".
  ASSERT_TRUE(WaitUntil([&] { return cards().size() == 2 && cards().begin()->second != "0 devices"; }))
      << cards().size() << " " << rooms->StatusLabel()->text().toStdString() << " " << store->Devices().size() << " fetches " << provider->roomFetches << " state " << int(store->RoomsState());
  EXPECT_EQ(cards(), (std::map<QString, QString>{{"Living Room", "6 devices"}, {"Bedroom", "3 devices"}}));
  EXPECT_EQ(rooms->GetPageTitle(), "Rooms");
  EXPECT_FALSE(rooms->Searchable()) << "the list of rooms has no device cards to search";

  // Activating a card opens the room.
  pages::RoomCard* living = nullptr;
  for (auto* card : rooms->RoomGrid()->viewport()->findChildren<pages::RoomCard*>())
    if (card->isVisible() && card->accessibleName() == "Living Room") living = card;
  ASSERT_NE(living, nullptr);
  QTest::mouseClick(living, Qt::LeftButton);
  EXPECT_EQ(rooms->GetPageTitle(), "Living Room");
  EXPECT_EQ(titleChanges, 1);
  EXPECT_TRUE(rooms->Searchable() && rooms->Sortable());
  auto plan = backend::domoticz::decodeDeviceList(nidora::testing::fixture("live/e02_getdevices_plan_living.json"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(namesOf(rooms->RoomDevices().Devices()), namesOf(*plan)) << "the plan's own list holds the same";

  // The server pushes the scene as getscenes gives it: no rooms in it.
  auto pushed = backend::domoticz::decodeDeviceList(nidora::testing::fixture("live/c07g_getscenes.json"));
  ASSERT_TRUE(pushed);
  // The pushed scene does not say which rooms it belongs to. The store must keep the rooms it
  // already knew, or the scene would drop out of the open room with each push.
  store->ApplyPushed({pushed->front()}, store->Generation());
  EXPECT_TRUE(namesOf(rooms->RoomDevices().Devices()).contains("Evening Scene"));

  // Back answers whether it did anything: true when it closed the room, false from the list of
  // rooms, where the key is left to the caller.
  EXPECT_TRUE(rooms->Back());
  EXPECT_EQ(rooms->GetPageTitle(), "Rooms");
  EXPECT_EQ(titleChanges, 2);
  EXPECT_FALSE(rooms->Back()) << "from the list the back key leaves the page";
  rooms->OnHide();
}

// A server without rooms says how rooms are made; one whose rooms cannot be
// read says so and how to try again.
TEST_F(PageTest, RoomsPageSaysWhyItHasNoRooms) {
  provider->SetDevices({dev("s1", "switch", "off")});
  auto rooms = pages::NewRoomsPage(store.get());
  rooms->Content()->setParent(&window);
  rooms->Content()->show();
  rooms->OnShow();
  ASSERT_TRUE(WaitUntil([&] { return store->RoomsState() == model::DeviceStore::Status::Ready; }));
  EXPECT_TRUE(rooms->StatusLabel()->text().contains("Plans")) << rooms->StatusLabel()->text().toStdString();
  provider->failRooms = true;
  store->Reload();  // another server: its rooms are read anew
  rooms->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return store->RoomsState() == model::DeviceStore::Status::Failed; }));
  EXPECT_TRUE(rooms->StatusLabel()->text().contains("rooms unreadable"));
  EXPECT_TRUE(rooms->StatusLabel()->text().contains("F5"));
  rooms->OnHide();
}

// The search narrows a page's cards by every word of the query, case and
// accents aside, follows renames made on the server, and says when nothing
// matches; an order sorts and follows changes, and the server's order
// comes back.
TEST_F(PageTest, SearchAndOrderOverAPage) {
  Device citta = dev("1", "switch", "off");
  citta.Name = "Luce Città";
  Device garage = dev("2", "switch", "off");
  garage.Name = "Garage";
  // Far older than the other two, whose update time is the moment they were made, so this device
  // must come last when the page is ordered by update.
  garage.LastUpdate = Time::FromUnixSeconds(1'700'000'000, Time::Zone::Local);
  Device sogg = dev("3", "sensor_temp", "off", false);
  sogg.Name = "Temp Soggiorno";
  provider->SetDevices({citta, garage, sogg});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));

  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // "t" finds "Luce Città" and "Temp Soggiorno" but not "Garage". "CITTÀ luce" finds the first
  // although the words come in the other order, and a query of blanks narrows nothing, just like
  // an empty one.
  const Case cases[] = {
      {"citta", {"1"}}, {"CITTÀ luce", {"1"}}, {"t", {"1", "3"}}, {"", {"1", "2", "3"}}, {"  ", {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page->SetSearch(c.query), static_cast<int>(c.ids.size())) << c.query;
    EXPECT_EQ(orderOf(page), c.ids) << c.query;
    EXPECT_TRUE(page->ShowingGrid()) << c.query;
  }
  EXPECT_EQ(page->SetSearch("cantina"), 0);
  EXPECT_FALSE(page->ShowingGrid());
  EXPECT_EQ(page->StatusLabel()->text(), "No device matches “cantina”.");

  // A device renamed on the server enters or leaves the search at once.
  page->SetSearch("garage");
  // The search stays on "garage" while the server renames the device, so the refresh must run the
  // filter again and empty the page. Searching for the new name then finds it.
  garage.Name = "Cantina";
  provider->SetDevice(garage);
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return page->Devices().empty(); }));
  page->SetSearch("cantina");
  EXPECT_EQ(orderOf(page), std::vector<std::string>{"2"});
  page->SetSearch("");

  page->SetOrder(models::SortOrder::Name);
  EXPECT_EQ(orderOf(page), (std::vector<std::string>{"2", "1", "3"}));  // Cantina, Luce Città, Temp Soggiorno
  page->SetOrder(models::SortOrder::LastUpdate);
  EXPECT_EQ(orderOf(page).back(), "2") << "the oldest update last";
  // A time later than any device made with Time::Now(), so the same device has to move from the
  // last place to the first when the refresh brings it.
  garage.LastUpdate = Time::FromUnixSeconds(4'000'000'000, Time::Zone::Local);
  provider->SetDevice(garage);
  page->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return orderOf(page).front() == "2"; })) << "a fresh update moves it first";
  page->SetOrder(models::SortOrder::Kind);
  EXPECT_EQ(orderOf(page), (std::vector<std::string>{"3", "2", "1"})) << "sensor_temp < switch, then by name";
  page->SetOrder(models::SortOrder::Server);
  EXPECT_EQ(orderOf(page), (std::vector<std::string>{"1", "2", "3"}));
}

// ------------------------------------------------------------ notification marks and the tray

// On a desktop that shows no notifications the control panel says so under
// its "Notify me" box (the box stays: the mark is kept for a later desktop).
TEST_F(PageTest, TheControlPanelSaysWhenTheDesktopShowsNoNotifications) {
  provider->SetDevices({dev("s1", "switch", "off")});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  auto* card = cardOf(page, "s1");
  ASSERT_NE(card, nullptr);
  // Opens the panel through the card's action and returns the visible one. A panel closed earlier
  // may still be a child of the window, so taking the first by name could give the old one.
  const auto openPanel = [&]() -> widgets::ControlPanel* {
    if (!card->DoAction("Controls")) return nullptr;
    for (auto* p : window.findChildren<widgets::ControlPanel*>("controlPanel"))
      if (p->isVisible()) return p;
    return nullptr;
  };
  widgets::ControlPanel* panel = openPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->findChild<QLabel*>("controlNotifyHint"), nullptr) << "a desktop that shows them";
  panel->close();
  ASSERT_TRUE(WaitUntil([&] { return !panel->isVisible(); }));

  for (const char* language : {"en", "it"}) {
    i18n::SetLanguage(language);
    // Set before the panel is opened, as the panel is expected to have its hint label from the
    // start. On a desktop that shows notifications the label does not exist at all.
    store->SetNotificationsShown(false);
    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    auto* hint = panel->findChild<QLabel*>("controlNotifyHint");
    ASSERT_NE(hint, nullptr) << language;
    EXPECT_TRUE(WaitUntil([&] { return hint->isVisible(); }));
    QCoreApplication::processEvents();
    // Compares the height the label has with the height its wrapped text needs at its present
    // width. The loop covers both languages because the texts differ in length and may wrap into a
    // different number of lines.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "every line of it shown, none cut off";
    EXPECT_EQ(hint->text().toStdString(), i18n::T("control.notify.not_shown"));
    auto* box = panel->findChild<QCheckBox*>("controlNotify");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleDescription(), hint->text()) << "a screen reader hears it with the box";
    panel->close();
    ASSERT_TRUE(WaitUntil([&] { return !panel->isVisible(); }));
  }
  // The loop ends with "it", so the Italian text is still in force here. rfind with position 0 can
  // match only at the start, which makes this a test of the prefix; it must come before the
  // language is set back.
  EXPECT_EQ(i18n::T("control.notify.not_shown").rfind("Questo desktop non mostra notifiche", 0), 0u);
  i18n::SetLanguage("en");
}

TEST_F(PageTest, ACardIsMarkedForNotificationsByItsActionItsPanelOrItsMenu) {
  provider->SetDevices({dev("s1", "switch", "off"), dev("t1", "sensor_temp", "off", false)});
  auto page = show(pages::NewDashboardPage(store.get()));
  ASSERT_TRUE(loaded(page));
  QSignalSpy marked(store.get(), &model::DeviceStore::notifyMarksChanged);

  // The screen reader's action marks it; the card shows a bell and says so.
  auto* card = cardOf(page, "s1");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Shown().bell, nullptr);
  ASSERT_TRUE(card->ActionNames().contains("Notify"));
  ASSERT_TRUE(card->DoAction("Notify"));
  EXPECT_TRUE(store->NotifyMarked("s1"));
  ASSERT_TRUE(WaitUntil([&] { return card->NotifyMarked(); }));
  EXPECT_NE(card->Shown().bell, nullptr);
  EXPECT_TRUE(card->AccessibleDescription().contains(QString::fromStdString(i18n::T("card.notify.on"))));
  EXPECT_EQ(marked.count(), 1);

  // The control panel shows the mark and takes it away.
  ASSERT_TRUE(card->DoAction("Controls"));
  auto* panel = window.findChild<widgets::ControlPanel*>("controlPanel");
  ASSERT_NE(panel, nullptr);
  auto* box = panel->findChild<QCheckBox*>("controlNotify");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  // Unticking the box acts on the store directly, so the mark is gone at once, while the card
  // follows a moment later and is waited for.
  box->setChecked(false);
  EXPECT_FALSE(store->NotifyMarked("s1"));
  ASSERT_TRUE(WaitUntil([&] { return !card->NotifyMarked(); }));
  panel->close();

  // A sensor has no panel: its secondary gesture is a menu with the mark.
  auto* sensor = cardOf(page, "t1");
  ASSERT_NE(sensor, nullptr);
  // The event is sent straight to the sensor's card, as a right click would arrive. The menu must
  // open without blocking, since the test goes on to look for it while it is up.
  QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(20, 20), sensor->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(sensor, &context);
  QMenu* menu = sensor->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  QAction* notify = nullptr;
  for (QAction* a : menu->actions())
    if (a->objectName() == "cardNotify") notify = a;
  ASSERT_NE(notify, nullptr);
  EXPECT_FALSE(notify->isChecked());
  notify->trigger();
  menu->close();
  EXPECT_TRUE(store->NotifyMarked("t1"));
  EXPECT_EQ(store->NotifyMarks(), std::vector<std::string>{"t1"});

  // Another server's marks replace them.
  store->SetNotifyMarks("other", {"s1"});
  // The card is looked up again at each try and may be null. The marks are replaced as a set: "s1"
  // is now marked and "t1", marked a moment ago, no longer is.
  ASSERT_TRUE(WaitUntil([&] { return cardOf(page, "s1") && cardOf(page, "s1")->NotifyMarked(); }));
  EXPECT_FALSE(cardOf(page, "t1")->NotifyMarked());
}

TEST_F(PageTest, TheTrayMenuListsAndSwitchesTheFavourites) {
  Device guarded = dev("g1", "switch", "off", true, true);
  guarded.SetMeta(models::kMetaProtected, Value::Bool(true));
  provider->SetDevices({dev("l1", "light", "on", true, true), dev("t1", "sensor_temp", "off", false, true),
                        guarded, armedPanel(true), dev("s2", "switch", "off")});
  std::vector<std::string> shownDevices;
  int pagesShown = 0, quits = 0;
  app::Tray::Hooks hooks;
  hooks.pages = {{"Home", [&] { ++pagesShown; }}};
  hooks.showDevice = [&](const std::string& id) { shownDevices.push_back(id); };
  hooks.quit = [&] { ++quits; };
  // Built after the counters and the list that its hooks refer to, so it is destroyed before them.
  // The menu works without a tray icon, which lets the test run on any desktop.
  app::Tray tray(*store, std::move(hooks), /*available=*/false);
  EXPECT_FALSE(tray.Available()) << "no tray on this desktop: no icon";

  // Picks out the entries for devices, which carry the device ID as their data; the others carry
  // none. The actions are gathered anew at each call, because the menu changes with the devices
  // and old pointers may not last.
  auto favourites = [&] {
    std::vector<QAction*> out;
    for (QAction* a : tray.Menu()->actions())
      if (!a->data().toString().isEmpty()) out.push_back(a);
    return out;
  };
  store->EnsureLoaded();
  // Four of the five devices are favourites, listed in the server's order: l1, t1, g1, panel. The
  // indices used below rest on that order, and "s2" is left out.
  ASSERT_TRUE(WaitUntil([&] { return favourites().size() == 4; }));
  const auto items = favourites();
  EXPECT_EQ(items[0]->text(), "Device l1 — " + QString::fromStdString(display::DeviceStateText(*store->Find("l1"))));
  EXPECT_TRUE(items[0]->isCheckable() && items[0]->isChecked());
  EXPECT_FALSE(items[1]->isEnabled()) << "a sensor is listed for its reading only";
  EXPECT_EQ(items[3]->data().toString(), "panel");

  // A favourite switches through the store's command path.
  items[0]->trigger();
  EXPECT_EQ(store->Find("l1")->Status, "off") << "shown at once";
  ASSERT_TRUE(WaitUntil([&] { return store->PendingIDs().empty(); }));
  ASSERT_TRUE(nidora::testing::Settle());
  ASSERT_EQ(provider->Commands().size(), 1u);
  EXPECT_EQ(provider->Commands()[0].DeviceID, "l1");
  // What changed shows in the menu.
  ASSERT_TRUE(WaitUntil([&] { return !favourites().empty() && !favourites()[0]->isChecked(); }));

  // The alarm panel needs its dialog: the window opens on it, nothing is sent.
  favourites()[3]->trigger();
  EXPECT_EQ(shownDevices, std::vector<std::string>{"panel"});
  // A protected device asks for its passcode in the window: it comes first.
  favourites()[2]->trigger();
  EXPECT_EQ(shownDevices, (std::vector<std::string>{"panel", "g1"}));
  // The request for the passcode is turned down if it is open, so that the protected device does
  // not stay pending. The count of commands must still be 1, the one for the lamp.
  if (auto* prompt = window.findChild<QDialog*>("passcodeDialog")) prompt->reject();
  ASSERT_TRUE(WaitUntil([&] { return store->PendingIDs().empty(); }));
  EXPECT_EQ(provider->Commands().size(), 1u);

  // Pages and Quit.
  QMenu* pages = tray.Menu()->findChild<QMenu*>("trayPages");
  ASSERT_NE(pages, nullptr);
  pages->actions().front()->trigger();
  tray.Menu()->findChild<QAction*>("trayQuit")->trigger();
  EXPECT_EQ(pagesShown, 1);
  EXPECT_EQ(quits, 1);

  // No favourites left: the menu says how to make some.
  provider->SetDevices({dev("s2", "switch", "off")});
  store->Reload();
  // The list is also empty in the middle of a reload, so empty favourites prove nothing until the
  // store is Ready again. Only then must the menu say how to make some.
  ASSERT_TRUE(WaitUntil([&] { return favourites().empty() && store->State() == model::DeviceStore::Status::Ready; }));
  ASSERT_TRUE(WaitUntil([&] {
    return tray.Menu()->actions().front()->text() == QString::fromStdString(i18n::T("tray.no_favourites"));
  }));
}
