// Answers of a server that is no longer the active one never reach a page:
// two Domoticz servers on loopback, the old one slow.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <algorithm>
#include <thread>

#include "backend/domoticz/provider.h"
#include "widgets/device_card.h"
#include "widgets/timing.h"
#include "widgets/wrapping_grid.h"
#include "diag_capture.h"
#include "errorlog/error_log.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "tasks/tasks.h"

using namespace std::chrono_literals;
using namespace nidora;
using nidora::testing::FakeDomoticz;
using nidora::testing::WaitUntil;

namespace {

// The real server's device list with every name marked, so a page shows
// whose devices it holds.
std::string devicesNamed(const std::string& mark) {
  // Takes the recorded list and puts the mark in front of each device name, so "Living Lamp"
  // becomes "OLD Living Lamp". The search goes on after the inserted text, at key plus mark, so a
  // name is marked once and the loop ends. The key has spaces around the colon and must match the
  // fixture's layout exactly; otherwise nothing is marked.
  std::string body = nidora::testing::fixture("getdevices_all.json");
  const std::string key = "\"Name\" : \"";
  for (auto pos = body.find(key); pos != std::string::npos; pos = body.find(key, pos + key.size() + mark.size()))
    body.insert(pos + key.size(), mark);
  return body;
}

// True for the full list and also for the read-back of a single device, which carries the same
// param and adds a rid. A request without the param gives an empty string and so false.
bool isGetDevices(const httplib::Request& req) { return req.get_param_value("param") == "getdevices"; }

// Two servers, one provider each, and a manager that says which is active; the service, store and
// page are built on top of that. A test sets the old server's answers, calls showPage, switches
// the manager to "new" and usually reloads the store, then checks what the page holds and what
// each server was asked. Switching alone leaves the old devices on the page, and several tests act
// in just that gap.
class StaleResults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The delay is set outside the fixture and outlives it, so TearDown puts 1000 ms back for the
    // tests that follow.
    widgets::SetReadBackDelay(100ms);
    oldProvider = backend::domoticz::NewProvider(oldServer.config());
    newProvider = backend::domoticz::NewProvider(newServer.config());
    manager = std::make_shared<backend::Manager>();
    ASSERT_TRUE(manager->RegisterProvider("old", oldProvider));
    ASSERT_TRUE(manager->RegisterProvider("new", newProvider));
    ASSERT_TRUE(manager->SetActiveProvider("old"));
    // With an hour between refreshes no periodic load falls into a test; the one that needs ticks
    // sets its own interval.
    service = std::make_shared<backend::Service>(manager, std::chrono::hours(1));
    newServer.on([](const httplib::Request& req, httplib::Response& res) {
      res.set_content(isGetDevices(req) ? devicesNamed("NEW ") : R"({"status": "OK"})", "application/json");
    });
    window.resize(1000, 700);
  }
  void TearDown() override {
    // The order matters: the page was built on a raw pointer to the store, so it is let go first.
    // Background tasks may still be talking to the servers and may post results, so they are
    // waited for and the event queue is run while the store still exists.
    page.reset();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    store.reset();
    widgets::SetReadBackDelay(1000ms);
  }
  void showPage() {
    // A program started afresh: its store and a page over it.
    page.reset();
    // Assigning here destroys the store of an earlier call, which is why the page over it was
    // released just before.
    store = std::make_unique<model::DeviceStore>(service);
    store->SetErrorLog(log);
    store->SetWindow(&window);
    page = pages::NewDashboardPage(store.get());
    page->SetWindow(&window);
    page->Content()->setParent(&window);
    page->Content()->resize(1000, 700);
    window.show();
    page->Content()->show();
    page->OnShow();
  }
  bool allNamed(const std::string& mark) {
    const auto list = page->Devices();
    // An empty list counts as no, since all_of is true for nothing. Without this, a wait would end
    // in the moment between the clear and the arrival of the new devices.
    return !list.empty() &&
           std::all_of(list.begin(), list.end(), [&](const models::Device& d) { return d.Name.starts_with(mark); });
  }
  widgets::DeviceCard* cardNamed(const std::string& name) {
    // The grid may not show a card for a device that is scrolled away, so the device's index is
    // scrolled into view first and the cards are searched afterwards. The name is the marked one,
    // such as "OLD Living Lamp". Returns null when no visible card bears it.
    for (std::size_t i = 0; i < page->Devices().size(); ++i)
      if (page->Devices()[i].Name == name) {
        page->Grid()->EnsureVisible(static_cast<int>(i));
        page->Grid()->Refresh();
      }
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->isVisible() && c->GetDevice().Name == name) return c;
    return nullptr;
  }
  std::size_t commandsSeen(FakeDomoticz& server) {
    std::size_t n = 0;
    // The comparison adds 1 for a query that holds a switch command and 0 for any other.
    for (const auto& q : server.queries()) n += q.find("switchcmd=") != std::string::npos;
    return n;
  }

  // Servers outlive the providers and the page.
  FakeDomoticz oldServer, newServer;
  std::shared_ptr<backend::domoticz::DomoticzProvider> oldProvider, newProvider;
  std::shared_ptr<backend::Manager> manager;
  std::shared_ptr<backend::Service> service;
  std::shared_ptr<errorlog::ErrorLog> log = errorlog::New();
  // Declared before the store and the page, so it is destroyed after them; both are given its
  // plain address.
  QMainWindow window;
  std::unique_ptr<model::DeviceStore> store;
  std::shared_ptr<pages::DeviceCategoryPage> page;
};

}  // namespace

TEST_F(StaleResults, ASlowAnswerOfTheOldServerNeverReplacesTheNewOnes) {
  struct Case {
    const char* what;
    int status;
  };
  // The late answer comes once as a good list and once as an error: the first must not replace the
  // devices, the second must not reach the error log.
  for (const Case c : {Case{"devices", 200}, Case{"an error", 500}}) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> oldAnswered{false};
    oldServer.on([&, status = c.status](const httplib::Request& req, httplib::Response& res) {
      // The 600 ms leave time to switch and load from the new server before this answer arrives.
      if (isGetDevices(req)) std::this_thread::sleep_for(600ms);
      res.status = status;
      res.set_content(devicesNamed("OLD "), "application/json");
      oldAnswered = true;
    });
    ASSERT_TRUE(manager->SetActiveProvider("old"));
    oldServer.clear();
    log->Clear();
    showPage();
    // The switch must come after the request has reached the old server; earlier, there might be
    // no old answer under way to drop.
    ASSERT_TRUE(WaitUntil([&] { return !oldServer.seen().empty(); }));

    // The user switches while the old server is still thinking.
    ASSERT_TRUE(manager->SetActiveProvider("new"));
    store->Reload();
    ASSERT_TRUE(WaitUntil([&] { return allNamed("NEW "); }));
    // Waiting for the drop proves that the late answer came back and was turned away; checking the
    // names alone would also pass before it arrived. Each round expects 1 because showPage makes a
    // new store. It also means the handler is done with oldAnswered, which lives for one round
    // only.
    ASSERT_TRUE(WaitUntil([&] { return store->StaleResultsDropped() == 1; }, 3000));
    EXPECT_TRUE(oldAnswered.load());

    EXPECT_TRUE(allNamed("NEW ")) << "the old server's late answer was dropped";
    EXPECT_TRUE(page->ShowingGrid());
    EXPECT_TRUE(log->Entries().empty()) << "the old server's error is not the new one's";
    page.reset();
  }
}

TEST_F(StaleResults, ATapNeverSendsAnOldServersIDToTheNewServer) {
  nidora::testing::DiagCapture diag;
  oldServer.on([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(isGetDevices(req) ? devicesNamed("OLD ") : R"({"status": "OK"})", "application/json");
  });
  showPage();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD "); }));

  // Switched, and the page not reloaded yet: a tap reaches nobody.
  ASSERT_TRUE(manager->SetActiveProvider("new"));
  // Any visible, controllable switch will do; the last one found is used. Its ID and status are
  // copied before the tap, to compare with afterwards.
  widgets::DeviceCard* card = nullptr;
  for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
    if (c->isVisible() && c->GetDevice().Controllable && c->GetDevice().Type == "switch") card = c;
  ASSERT_NE(card, nullptr);
  const std::string id = card->GetDevice().ID;
  const std::string before = card->GetDevice().Status;
  card->Tapped(QPointF(54, 50));
  // No pending ID means the tap has run its course, so the counts below are final and not just
  // early.
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }, 3000));
  EXPECT_EQ(commandsSeen(newServer), 0u);
  EXPECT_EQ(commandsSeen(oldServer), 0u);
  // The text is matched as it stands, Italian for "the active server has changed"; rewording the
  // message means changing it here too.
  EXPECT_TRUE(diag.Has("Command error: il server attivo è cambiato"));
  for (const auto& d : page->Devices()) {
    if (d.ID == id) {
      EXPECT_EQ(d.Status, before) << "the optimistic change was rolled back";
    }
  }

  // The same tap while the old server is still active goes through.
  ASSERT_TRUE(manager->SetActiveProvider("old"));
  // The page still holds OLD names from before, so the wait below would succeed at once on the old
  // list if the posted clear had not run first.
  store->Reload();
  QCoreApplication::processEvents();  // runs the clear the reload posted before its fetch
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
  QCoreApplication::processEvents();
  // The card is looked up again by ID, because after a reload the earlier pointer may show another
  // device or none.
  for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
    if (c->isVisible() && c->GetDevice().ID == id) c->Tapped(QPointF(54, 50));
  ASSERT_TRUE(WaitUntil([&] { return commandsSeen(oldServer) == 1; }, 3000));
}

TEST_F(StaleResults, APeriodicRefreshBringsTheGridBackAfterAFailedLoad) {
  std::atomic<int> calls{0};
  oldServer.on([&](const httplib::Request& req, httplib::Response& res) {
    // The counter moves only for device requests, since && stops at the first false. The first
    // load gets the 500, and later ones get the list.
    if (isGetDevices(req) && calls++ == 0) {
      res.status = 500;
      return;
    }
    res.set_content(devicesNamed("OLD "), "application/json");
  });
  // Set before the page is shown, so the ticks are short from the first load on; the 4 seconds
  // allowed below cover several of them.
  service->SetRefreshInterval(1s);
  showPage();
  ASSERT_TRUE(WaitUntil([&] { return page->StatusLabel()->text().startsWith("Error"); }));
  EXPECT_FALSE(page->ShowingGrid());
  ASSERT_TRUE(WaitUntil([&] { return page->ShowingGrid() && allNamed("OLD "); }, 4000))
      << "the next tick loads the devices again";
}

namespace {
// The server's list with the device called `name` protected by a passcode.
std::string withProtected(std::string body, const std::string& name) {
  // Finds the name, then turns the first "Protected" : false after it into true, which relies on
  // that field following the name within a record. The name must include the mark, so devicesNamed
  // runs first. A name that is not found leaves the list unchanged.
  const auto at = body.find("\"Name\" : \"" + name + "\"");
  if (at == std::string::npos) return body;
  const std::string off = "\"Protected\" : false";
  const auto flag = body.find(off, at);
  if (flag != std::string::npos) body.replace(flag, off.size(), "\"Protected\" : true");
  return body;
}

// True for a passcode or security code in a body, and also for a switch or security command in a
// query, with or without a code. The tests use it both to see that a command arrived and to see
// that none did.
bool sentCode(FakeDomoticz& server) {
  for (const auto& s : server.seen())
    if (s.body.find("passcode=") != std::string::npos || s.body.find("seccode=") != std::string::npos ||
        s.query.find("switchcmd=") != std::string::npos || s.query.find("setsecstatus") != std::string::npos)
      return true;
  return false;
}
}  // namespace

TEST_F(StaleResults, ADialogOpenedFromOneServerClosesWhenAnotherIsShownAndSendsItNothing) {
  // Both servers have a device with the same idx: what was opened for the
  // old one must never act on the new one.
  oldServer.on([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(isGetDevices(req) ? withProtected(devicesNamed("OLD "), "OLD Living Lamp") : R"({"status": "OK"})",
                    "application/json");
  });
  newServer.on([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(isGetDevices(req) ? withProtected(devicesNamed("NEW "), "NEW Living Lamp") : R"({"status": "OK"})",
                    "application/json");
  });
  // Device names stand here without the mark, which is added when the card is looked up. The
  // dialog is the object name by which it is found under the window.
  struct Case {
    const char* dialog;
    const char* device;
    std::function<void(widgets::DeviceCard*)> open;
  };
  const Case cases[] = {
      {"alarmDialog", "Domoticz Security Panel", [](widgets::DeviceCard* c) { c->Tapped(QPointF(54, 50)); }},
      {"passcodeDialog", "Living Lamp", [](widgets::DeviceCard* c) { c->Tapped(QPointF(54, 50)); }},
      {"controlPanel", "Dimmer Light",
       [](widgets::DeviceCard* c) {
         // sendEvent delivers the event before it returns, so the local event object may live on
         // the stack.
         QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), c->mapToGlobal(QPoint(10, 10)));
         QCoreApplication::sendEvent(c, &menu);
       }},
      {"historyDialog", "Living Lamp", [](widgets::DeviceCard* c) { c->DoAction("History"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    ASSERT_TRUE(manager->SetActiveProvider("old"));
    showPage();
    ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
    widgets::DeviceCard* card = cardNamed(std::string("OLD ") + c.device);
    ASSERT_NE(card, nullptr);
    c.open(card);
    ASSERT_TRUE(WaitUntil([&] { return window.findChild<QDialog*>(c.dialog) != nullptr; }));
    // Only a dialog with a PIN field gets one typed, so that there is a code that could go to the
    // wrong server.
    if (auto* pin = window.findChild<QLineEdit*>("alarmPin")) pin->setText("1234");
    newServer.clear();

    // What the program does on a switch: the new server, the page reloaded.
    ASSERT_TRUE(manager->SetActiveProvider("new"));
    store->Reload();
    ASSERT_TRUE(WaitUntil([&] { return allNamed("NEW ") && page->ShowingGrid(); }));
    EXPECT_TRUE(WaitUntil([&] { return window.findChild<QDialog*>(c.dialog) == nullptr; }))
        << "the dialog went with the old server's records";
    // That something was not sent can be checked only once outstanding work has had time to
    // finish.
    ASSERT_TRUE(nidora::testing::Settle(3000));
    EXPECT_FALSE(sentCode(newServer));
    for (const auto& q : newServer.queries()) EXPECT_EQ(q.find("getlightlog"), std::string::npos);
    page.reset();
    QCoreApplication::processEvents();
  }
}

TEST_F(StaleResults, ADevicePasscodeBelongsToTheServerItWasTypedFor) {
  for (auto* server : {&oldServer, &newServer}) {
    const std::string mark = server == &oldServer ? "OLD " : "NEW ";
    // The mark is captured by value, because the handler is called long after this turn of the
    // loop has ended.
    server->on([mark](const httplib::Request& req, httplib::Response& res) {
      if (isGetDevices(req)) {
        res.set_content(withProtected(devicesNamed(mark), mark + "Living Lamp"), "application/json");
        return;
      }
      // Both servers accept the same code. A code carried over would therefore work on the new
      // server, so the test looks for the question itself and not for a refusal.
      const bool rightCode = req.get_param_value("passcode") == "5678";
      res.set_content(req.get_param_value("param") == "switchlight" && !rightCode
                          ? R"({"status":"ERROR","message":"WRONG CODE"})"
                          : R"({"status": "OK"})",
                      "application/json");
    });
  }
  showPage();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
  // Waits for the dialog, types the code, accepts and waits until the dialog is gone. False means
  // that it did not appear or did not close in time.
  auto answer = [&](const char* code) {
    QInputDialog* ask = nullptr;
    if (!WaitUntil([&] { return (ask = window.findChild<QInputDialog*>("passcodeDialog")) != nullptr; })) return false;
    ask->setTextValue(code);
    ask->accept();
    return WaitUntil([&] { return !window.findChild<QInputDialog*>("passcodeDialog"); });
  };
  cardNamed("OLD Living Lamp")->Tapped(QPointF(54, 50));
  ASSERT_TRUE(answer("5678"));
  ASSERT_TRUE(WaitUntil([&] { return sentCode(oldServer) && page->PendingIDs().empty(); }));
  // Kept for the old server: asked no more there.
  oldServer.clear();
  cardNamed("OLD Living Lamp")->Tapped(QPointF(54, 50));
  ASSERT_TRUE(WaitUntil([&] { return sentCode(oldServer) && page->PendingIDs().empty(); }));
  EXPECT_EQ(window.findChild<QInputDialog*>("passcodeDialog"), nullptr);

  // Another server: its protected device asks for its own code.
  ASSERT_TRUE(manager->SetActiveProvider("new"));
  store->Reload();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("NEW ") && page->ShowingGrid(); }));
  newServer.clear();
  cardNamed("NEW Living Lamp")->Tapped(QPointF(54, 50));
  EXPECT_TRUE(WaitUntil([&] { return window.findChild<QInputDialog*>("passcodeDialog") != nullptr; }))
      << "the old server's code is not offered to the new one";
  ASSERT_TRUE(nidora::testing::Settle(2000));
  // While the question is open and unanswered, no command may have gone out, not even one without
  // a code.
  EXPECT_FALSE(sentCode(newServer));
  if (auto* ask = window.findChild<QInputDialog*>("passcodeDialog")) ask->reject();
}

TEST_F(StaleResults, AnAnswerToACommandOnTheOldServerNeverOverwritesTheNewServersDevice) {
  // The old server reads its device back slowly; meanwhile the user
  // switched and the new server's device with the same idx is shown.
  std::atomic<int> readBacks{0};
  oldServer.on([&](const httplib::Request& req, httplib::Response& res) {
    // A rid marks the read-back of one device. Only that is slowed, so the page's own full load
    // stays quick.
    if (isGetDevices(req) && req.has_param("rid")) {
      std::this_thread::sleep_for(400ms);
      ++readBacks;
    }
    res.set_content(isGetDevices(req) ? devicesNamed("OLD ") : R"({"status": "OK"})", "application/json");
  });
  showPage();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
  widgets::DeviceCard* card = cardNamed("OLD Living Lamp");
  ASSERT_NE(card, nullptr);
  const std::string id = card->GetDevice().ID;
  card->Tapped(QPointF(54, 50));
  // The command must have reached the old server before the switch. Its read-back then starts
  // after the 100 ms delay and takes 400 ms more, which leaves room to load the new list first.
  ASSERT_TRUE(WaitUntil([&] { return commandsSeen(oldServer) == 1; }));

  ASSERT_TRUE(manager->SetActiveProvider("new"));
  store->Reload();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("NEW ") && page->ShowingGrid(); }));
  // Without a read-back that was really answered, there would be nothing to drop and the checks
  // below would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return readBacks.load() >= 1; }, 3000));
  ASSERT_TRUE(nidora::testing::Settle(3000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(allNamed("NEW ")) << "the old server's read-back was dropped";
  // The device is found by ID, which both servers share, so a read-back applied by ID alone would
  // show here as an OLD name.
  for (const auto& d : page->Devices()) {
    if (d.ID == id) {
      EXPECT_EQ(d.Name, "NEW Living Lamp");
    }
  }
}

TEST_F(StaleResults, AHistoryAsksOnlyTheServerItsDeviceCameFrom) {
  showPage();
  // Set after the page is shown, so a reload follows to fetch the marked list. The empty result is
  // what a history request would get from this server.
  oldServer.on([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(isGetDevices(req) ? devicesNamed("OLD ") : R"({"status": "OK","result":[]})", "application/json");
  });
  store->Reload();
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
  // Switched, and the page not reloaded yet.
  ASSERT_TRUE(manager->SetActiveProvider("new"));
  newServer.clear();
  cardNamed("OLD Living Lamp")->DoAction("History");
  ASSERT_TRUE(WaitUntil([&] { return window.findChild<QLabel*>("historyMessage") != nullptr; }));
  ASSERT_TRUE(nidora::testing::Settle(2000));
  // Any query containing "log" counts, which covers more than the getlightlog looked for in the
  // dialog test.
  for (const auto& q : newServer.queries()) EXPECT_EQ(q.find("log"), std::string::npos) << q;
}
