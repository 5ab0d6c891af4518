// Answers of a server that is no longer the active one never reach a page:
// two Domoticz servers on loopback, the old one slow.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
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
  std::string body = nidora::testing::fixture("getdevices_all.json");
  const std::string key = "\"Name\" : \"";
  for (auto pos = body.find(key); pos != std::string::npos; pos = body.find(key, pos + key.size() + mark.size()))
    body.insert(pos + key.size(), mark);
  return body;
}

bool isGetDevices(const httplib::Request& req) { return req.get_param_value("param") == "getdevices"; }

class StaleResults : public ::testing::Test {
 protected:
  void SetUp() override {
    widgets::SetReadBackDelay(100ms);
    oldProvider = backend::domoticz::NewProvider(oldServer.config());
    newProvider = backend::domoticz::NewProvider(newServer.config());
    manager = std::make_shared<backend::Manager>();
    ASSERT_TRUE(manager->RegisterProvider("old", oldProvider));
    ASSERT_TRUE(manager->RegisterProvider("new", newProvider));
    ASSERT_TRUE(manager->SetActiveProvider("old"));
    service = std::make_shared<backend::Service>(manager, std::chrono::hours(1));
    newServer.on([](const httplib::Request& req, httplib::Response& res) {
      res.set_content(isGetDevices(req) ? devicesNamed("NEW ") : R"({"status": "OK"})", "application/json");
    });
    window.resize(1000, 700);
  }
  void TearDown() override {
    page.reset();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    widgets::SetReadBackDelay(1000ms);
  }
  void showPage() {
    page = pages::NewDashboardPage(service);
    page->SetWindow(&window);
    page->SetErrorLog(log);
    page->Content()->setParent(&window);
    page->Content()->resize(1000, 700);
    window.show();
    page->Content()->show();
    page->OnShow();
  }
  bool allNamed(const std::string& mark) {
    const auto& list = page->Devices();
    return !list.empty() &&
           std::all_of(list.begin(), list.end(), [&](const models::Device& d) { return d.Name.starts_with(mark); });
  }
  std::size_t commandsSeen(FakeDomoticz& server) {
    std::size_t n = 0;
    for (const auto& q : server.queries()) n += q.find("switchcmd=") != std::string::npos;
    return n;
  }

  // Servers outlive the providers and the page.
  FakeDomoticz oldServer, newServer;
  std::shared_ptr<backend::domoticz::DomoticzProvider> oldProvider, newProvider;
  std::shared_ptr<backend::Manager> manager;
  std::shared_ptr<backend::Service> service;
  std::shared_ptr<errorlog::ErrorLog> log = errorlog::New();
  QMainWindow window;
  std::shared_ptr<pages::DeviceCategoryPage> page;
};

}  // namespace

TEST_F(StaleResults, ASlowAnswerOfTheOldServerNeverReplacesTheNewOnes) {
  struct Case {
    const char* what;
    int status;
  };
  for (const Case c : {Case{"devices", 200}, Case{"an error", 500}}) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> oldAnswered{false};
    oldServer.on([&, status = c.status](const httplib::Request& req, httplib::Response& res) {
      if (isGetDevices(req)) std::this_thread::sleep_for(600ms);
      res.status = status;
      res.set_content(devicesNamed("OLD "), "application/json");
      oldAnswered = true;
    });
    ASSERT_TRUE(manager->SetActiveProvider("old"));
    oldServer.clear();
    log->Clear();
    showPage();
    ASSERT_TRUE(WaitUntil([&] { return !oldServer.seen().empty(); }));

    // The user switches while the old server is still thinking.
    ASSERT_TRUE(manager->SetActiveProvider("new"));
    page->ReloadFull();
    ASSERT_TRUE(WaitUntil([&] { return allNamed("NEW "); }));
    ASSERT_TRUE(WaitUntil([&] { return page->StaleResultsDropped() == 1; }, 3000));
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
  widgets::DeviceCard* card = nullptr;
  for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
    if (c->isVisible() && c->GetDevice().Controllable && c->GetDevice().Type == "switch") card = c;
  ASSERT_NE(card, nullptr);
  const std::string id = card->GetDevice().ID;
  const std::string before = card->GetDevice().Status;
  card->Tapped(QPointF(54, 50));
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }, 3000));
  EXPECT_EQ(commandsSeen(newServer), 0u);
  EXPECT_EQ(commandsSeen(oldServer), 0u);
  EXPECT_TRUE(diag.Has("Command error: il server attivo è cambiato"));
  for (const auto& d : page->Devices()) {
    if (d.ID == id) {
      EXPECT_EQ(d.Status, before) << "the optimistic change was rolled back";
    }
  }

  // The same tap while the old server is still active goes through.
  ASSERT_TRUE(manager->SetActiveProvider("old"));
  page->ReloadFull();
  QCoreApplication::processEvents();  // runs the clear the reload posted before its fetch
  ASSERT_TRUE(WaitUntil([&] { return allNamed("OLD ") && page->ShowingGrid(); }));
  QCoreApplication::processEvents();
  for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
    if (c->isVisible() && c->GetDevice().ID == id) c->Tapped(QPointF(54, 50));
  ASSERT_TRUE(WaitUntil([&] { return commandsSeen(oldServer) == 1; }, 3000));
}

TEST_F(StaleResults, APeriodicRefreshBringsTheGridBackAfterAFailedLoad) {
  std::atomic<int> calls{0};
  oldServer.on([&](const httplib::Request& req, httplib::Response& res) {
    if (isGetDevices(req) && calls++ == 0) {
      res.status = 500;
      return;
    }
    res.set_content(devicesNamed("OLD "), "application/json");
  });
  service->SetRefreshInterval(1s);
  showPage();
  ASSERT_TRUE(WaitUntil([&] { return page->StatusLabel()->text().startsWith("Error"); }));
  EXPECT_FALSE(page->ShowingGrid());
  ASSERT_TRUE(WaitUntil([&] { return page->ShowingGrid() && allNamed("OLD "); }, 4000))
      << "the next tick loads the devices again";
}
