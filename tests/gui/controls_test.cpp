// The control panel of each kind of device, against a loopback Domoticz
// answering with a real server's devices: the exact request each control
// sends, the change shown at once, and the rollback when the server refuses.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <mutex>
#include <set>
#include <simdjson.h>

#include "backend/domoticz/provider.h"
#include "diag_capture.h"
#include "display/state_text.h"
#include "errorlog/error_log.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "tasks/tasks.h"
#include "widgets/alarm_dialog.h"
#include "widgets/control_panel.h"
#include "widgets/device_card.h"
#include "widgets/timing.h"
#include "widgets/wrapping_grid.h"

using namespace std::chrono_literals;
using namespace nidora;
using nidora::testing::FakeDomoticz;
using nidora::testing::WaitUntil;
using widgets::ControlPanel;

namespace {

// The real server's records, by idx, and the list as it came; devices can
// be marked protected.
struct RealServer {
  // One entry of the server's list. The flag is part of its identity, because scenes and groups
  // are numbered apart from devices: idx 2 is both the group "All Lights" and the dimmer.
  struct Record {
    bool scene;
    std::string idx, json;
  };
  std::vector<Record> records;
  // Devices, not scenes, that the answers present as protected; the stored records keep the flag
  // they came with.
  std::set<std::string> protectedIdx;
  // Guards the text of the records and protectedIdx, which change while requests are being
  // answered. It is not recursive and shown() takes it, so all() and one() must be called without
  // holding it.
  mutable std::mutex mu;
  RealServer() {
    simdjson::dom::parser parser;
    const std::string text = nidora::testing::fixture("getdevices_all.json");
    simdjson::dom::element root = parser.parse(text);
    // Each record is kept as minified text, with no blanks around colons; the text searches in the
    // methods below depend on that to find their keys.
    for (simdjson::dom::element r : root["result"].get_array()) {
      const std::string type(r["Type"].get_string().value());
      records.push_back({type == "Scene" || type == "Group", std::string(r["idx"].get_string().value()),
                         simdjson::minify(r)});
    }
  }
  // The record as the server sends it now: the protected mark is written into a copy, so taking
  // the idx out of the set would undo it.
  std::string shown(const Record& r) const {
    std::lock_guard lock(mu);
    if (r.scene || !protectedIdx.count(r.idx)) return r.json;
    std::string j = r.json;
    const auto at = j.find(R"("Protected":false)");
    // 17 is the length of the text replaced: 11 for the quoted key, 1 for the colon and 5 for
    // "false".
    if (at != std::string::npos) j.replace(at, 17, R"("Protected":true)");
    return j;
  }
  std::string all() const {
    std::string out = R"({"status":"OK","result":[)";
    // A comma goes before each record except the first, the only moment when the text still ends
    // with the bracket that opens the list.
    for (const auto& r : records) out += (out.back() == '[' ? "" : ",") + shown(r);
    return out + "]}";
  }
  // The record of `idx` of one kind; with `both`, the other kind's of the
  // same idx first, as the server lists them.
  std::string one(bool scene, const std::string& idx, bool both = false) const {
    std::string out;
    for (const auto& r : records)
      if ((r.scene == scene || both) && r.idx == idx) out += (out.empty() ? "" : ",") + shown(r);
    // An unknown idx gets status OK with no result member at all, not an empty list.
    return out.empty() ? R"({"status":"OK"})" : R"({"status":"OK","result":[)" + out + "]}";
  }
  // A command the server carried out: the record says its new state.
  void setStatus(bool scene, const std::string& idx, const std::string& status) {
    std::lock_guard lock(mu);
    for (auto& r : records) {
      if (r.scene != scene || r.idx != idx) continue;
      // Both members carry the state, so both are changed, or the record would contradict itself.
      // Each key includes the opening quote of its value: in "Status":"On" the replaced span
      // starts at the O and ends before the closing quote, which gives "Status":"Off".
      for (const char* key : {R"("Status":")", R"("Data":")"}) {
        const auto at = r.json.find(key);
        if (at == std::string::npos) continue;
        const auto from = at + std::string_view(key).size();
        r.json.replace(from, r.json.find('"', from) - from, status);
      }
    }
  }
  // A selector set to `level`, as the server keeps it.
  void setLevel(const std::string& idx, const std::string& level) {
    std::lock_guard lock(mu);
    for (auto& r : records) {
      if (r.scene || r.idx != idx) continue;
      const auto at = r.json.find(R"("LevelInt":)");
      if (at == std::string::npos) continue;
      // The level is a bare number, so it ends at the next comma, or at the closing brace when it
      // is the last member: with level 20, "LevelInt":30 becomes "LevelInt":20.
      const auto end = r.json.find_first_of(",}", at);
      r.json.replace(at, end - at, R"("LevelInt":)" + level);
    }
  }
  bool isProtected(const std::string& idx) const {
    std::lock_guard lock(mu);
    return protectedIdx.count(idx) > 0;
  }
};

// Runs the Domoticz provider, the service and the store against the fake server, with the
// dashboard page shown in a window. Tests act on cards and panels as a user would, then compare
// the requests the server saw, what the store holds and what the widgets show. The expected
// queries list their parameters in alphabetical order.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // This setting outlives the fixture, so TearDown() puts 1000 ms back; the short delay keeps
    // the tests from waiting a second for each read-back.
    widgets::SetReadBackDelay(50ms);
    // The order of the branches matters. Reads come before `refuse`, so a refusing server still
    // answers its lists, and so does switchscene, which is carried out regardless. The passcode
    // check also comes first, so a wrong code is reported as such. A command without a branch of
    // its own gets the default OK and leaves the records alone, so a later read shows the old
    // state.
    server.on([this](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      std::string body = R"({"status":"OK","title":"SwitchLight"})";
      if (param == "getversion") body = nidora::testing::fixture("getversion.json");
      // As the server: getdevices&rid names a device (scenes come along
      // only with filter=all&used=true), getscenes&rid a scene or group.
      else if (param == "getdevices" && req.has_param("rid"))
        body = real.one(false, req.get_param_value("rid"),
                        req.get_param_value("filter") == "all" && req.get_param_value("used") == "true");
      else if (param == "getscenes" && req.has_param("rid")) body = real.one(true, req.get_param_value("rid"));
      else if (param == "getdevices") body = real.all();
      else if (param == "switchscene") real.setStatus(true, req.get_param_value("idx"), req.get_param_value("switchcmd"));
      // Armed, with the default exit delay: the panel device says so 30 s later.
      else if (param == "getsecstatus") body = nidora::testing::fixture("live/b16d_getsecstatus.json");
      else if (param == "switchlight" && real.isProtected(req.get_param_value("idx")) &&
               req.get_param_value("passcode") != "5678")
        body = R"({"status":"ERROR","message":"WRONG CODE","title":"SwitchLight"})";
      else if (refuse) body = R"({"status":"ERROR","message":"Error sending switch command, check device/hardware !"})";
      else if (param == "switchlight" && req.get_param_value("switchcmd") == "Set Level" && req.get_param_value("idx") == "3")
        real.setLevel("3", req.get_param_value("level"));
      res.set_content(body, "application/json");
    });
    auto provider = backend::domoticz::NewProvider(server.config());
    ASSERT_TRUE(provider->Connect(base::Context::Background()));
    auto manager = std::make_shared<backend::Manager>();
    ASSERT_TRUE(manager->RegisterProvider("casa", provider));
    ASSERT_TRUE(manager->SetActiveProvider("casa"));
    // With an hour between refreshes, the requests a test counts come from its own actions and not
    // from the periodic refresh.
    service = std::make_shared<backend::Service>(manager, std::chrono::hours(1));
    store = std::make_unique<model::DeviceStore>(service);
    store->SetErrorLog(log);
    store->SetWindow(&window);
    page = pages::NewDashboardPage(store.get());
    page->SetWindow(&window);
    page->Content()->setParent(&window);
    page->Content()->resize(1200, 900);
    window.resize(1200, 900);
    window.show();
    page->Content()->show();
    page->OnShow();
    // The tests look devices up by name and need their cards, so they start only when the grid is
    // showing and all 60 records of the fixture are in.
    ASSERT_TRUE(WaitUntil([&] { return page->ShowingGrid() && page->Devices().size() == 60; }, 10000));
  }
  void TearDown() override {
    // The order matters. Closing a panel can still send a waiting change, so the panels go before
    // the wait for background tasks. The page works on a raw pointer to the store, so it goes
    // before the store, which is destroyed only after the tasks have had time to end and their
    // queued events have been delivered.
    for (auto* p : window.findChildren<ControlPanel*>()) p->close();
    page.reset();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    store.reset();
    widgets::SetReadBackDelay(1000ms);
  }
  // The dashboard shows every device of the store, in its order.
  const models::Device* record(const std::string& name) {
    for (const auto& d : store->Devices())
      if (d.Name == name) return &d;
    return nullptr;
  }
  widgets::DeviceCard* cardOf(const std::string& name) {
    const models::Device* d = record(name);
    if (!d) return nullptr;
    // Scrolls to the device first, because only cards on display are searched. The result is null
    // when the name is unknown or no visible card shows it.
    page->Grid()->EnsureVisible(static_cast<int>(d - store->Devices().data()));
    page->Grid()->Refresh();
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->isVisible() && c->GetDevice().Name == name) return c;
    return nullptr;
  }
  // Opens the panel the way a person does: right-click on the card.
  ControlPanel* open(const std::string& name) {
    const models::Device* d = record(name);
    if (!d) return nullptr;
    page->Grid()->EnsureVisible(static_cast<int>(d - store->Devices().data()));
    page->Grid()->Refresh();
    widgets::DeviceCard* card = nullptr;
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->isVisible() && c->GetDevice().Name == name) card = c;
    if (!card) return nullptr;
    // sendEvent delivers the event before it returns, so the panel can be looked up without
    // waiting. A panel still on its way out could be found instead, which is why done() waits for
    // the old one to go.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), card->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(card, &menu);
    return window.findChild<ControlPanel*>();
  }
  // The newest request that is not a read, or an empty text when there is none. Requests whose
  // param starts with "get" are skipped, because a read-back may already have followed the
  // command.
  std::string lastCommand() {
    for (auto q : server.queries() | std::views::reverse)
      if (q.find("param=getdevices") == std::string::npos && q.find("param=get") == std::string::npos) return q;
    return {};
  }
  // The POSTed form of the last command (where codes travel).
  std::string lastCommandForm() {
    // Skips reads as lastCommand() does, so the two describe the same request as long as no new
    // command arrives between the calls.
    for (const auto& s : server.seen() | std::views::reverse)
      if (s.query.find("param=get") == std::string::npos) return s.body;
    return {};
  }
  void done(ControlPanel* panel) {
    panel->close();
    // Once the window has no panel left, the pointer must not be used again, and the next open()
    // cannot pick up the old panel.
    WaitUntil([&] { return !window.findChild<ControlPanel*>(); });
  }

  // Members are destroyed in reverse order, so the records and `refuse` outlive the server, whose
  // handler reads them through `this`.
  RealServer real;
  std::atomic<bool> refuse{false};
  FakeDomoticz server;
  std::shared_ptr<backend::Service> service;
  std::shared_ptr<errorlog::ErrorLog> log = errorlog::New();
  // Panels and dialogs are looked up as children of this window. It is declared before the store
  // and the page, so it outlives both.
  QMainWindow window;
  std::unique_ptr<model::DeviceStore> store;
  std::shared_ptr<pages::DeviceCategoryPage> page;
};

// The first button with this object name and, unless `text` is empty, this visible text. Null
// means that none matches, which a test also uses to show that a button is absent.
QPushButton* buttonNamed(QWidget* panel, const char* objectName, const QString& text = {}) {
  for (auto* b : panel->findChildren<QPushButton*>(objectName))
    if (text.isEmpty() || b->text() == text) return b;
  return nullptr;
}

}  // namespace

TEST_F(Controls, EachKindSendsTheServersRequest) {
  struct Case {
    const char* device;
    const char* button;  // object name
    const char* text;    // visible text, when several buttons share the name
    std::string query;
  };
  // The lamp and the evening scene are both idx 1; only switchlight or switchscene tells the
  // server which is meant. The colour travels as URL-encoded JSON, here with r 255, g 40 and b 20,
  // next to a brightness of 80.
  const Case cases[] = {
      {"Living Lamp", "controlOff", "", "idx=1&param=switchlight&switchcmd=Off&type=command"},
      {"Mood Selector", "controlSelectorLevel", "Medium", "idx=3&level=20&param=switchlight&switchcmd=Set+Level&type=command"},
      {"Blinds", "controlOpen", "", "idx=4&param=switchlight&switchcmd=Open&type=command"},
      {"Blinds", "controlClose", "", "idx=4&param=switchlight&switchcmd=Close&type=command"},
      {"Blinds Stop", "controlStop", "", "idx=17&param=switchlight&switchcmd=Stop&type=command"},
      {"Push Button", "controlPress", "", "idx=10&param=switchlight&switchcmd=On&type=command"},
      {"Push Off Button", "controlPress", "", "idx=11&param=switchlight&switchcmd=Off&type=command"},
      {"Evening Scene", "controlActivate", "", "idx=1&param=switchscene&switchcmd=On&type=command"},
      {"All Lights", "controlOff", "", "idx=2&param=switchscene&switchcmd=Off&type=command"},
      {"RGBW Lamp", "controlColor", "",
       "brightness=80&color=%7B%22m%22%3A3%2C%22t%22%3A0%2C%22r%22%3A255%2C%22g%22%3A40%2C%22b%22%3A20%2C%22cw%22%3A0%2C%"
       "22ww%22%3A0%7D&idx=20&param=setcolbrightnessvalue&type=command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.button);
    ControlPanel* panel = open(c.device);
    ASSERT_NE(panel, nullptr);
    QPushButton* b = nullptr;
    // The colour buttons share one object name, so the third is taken by position. With fewer than
    // three, value() gives null and the check below stops the test.
    if (std::string(c.button) == "controlColor") b = panel->findChildren<QPushButton*>("controlColor").value(2);
    else b = buttonNamed(panel, c.button, QString::fromUtf8(c.text));
    ASSERT_NE(b, nullptr);
    // Cleared once the panel is open, so a matching query can only come from this click.
    server.clear();
    b->click();
    ASSERT_TRUE(WaitUntil([&] { return lastCommand() == c.query; })) << lastCommand();
    // The next case must not start while this command is pending, or its requests could mix with
    // those of the next device.
    ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
    done(panel);
  }
  // Plain blinds cannot stop midway: no Stop button.
  ControlPanel* blinds = open("Blinds");
  ASSERT_NE(blinds, nullptr);
  EXPECT_EQ(buttonNamed(blinds, "controlStop"), nullptr);
  done(blinds);
}

// A selector's levels: exactly one is checked, the device's; checking
// another, by a click, by the keyboard or by a screen reader's "Toggle",
// sends it; the checked one toggled again sends nothing; a refused level
// gives the check back to the level the device is at.
TEST_F(Controls, ASelectorKeepsOneLevelCheckedAndSendsTheOneCheckedHoweverItIsChecked) {
  ControlPanel* panel = open("Mood Selector");
  ASSERT_NE(panel, nullptr);
  // Lists every checked level and not just the first, so that two checked buttons, or none, fail
  // the comparison too.
  const auto checked = [&] {
    QStringList on;
    for (auto* b : panel->findChildren<QPushButton*>("controlSelectorLevel"))
      if (b->isChecked()) on << b->text();
    return on;
  };
  ASSERT_EQ(checked(), QStringList{"High"});
  enum How { Toggle, Click, Space };
  struct Step {
    const char* level;
    How how;
    const char* level_sent;  // nullptr: nothing sent
    bool refused = false;
    const char* after = nullptr;  // checked afterwards, when not `level`
  };
  // Each step starts from the level the one before it left, so their order counts: High to Low,
  // Medium and High, then High again, which is already checked and sends nothing. The last step
  // asks for Low, is refused and must end on High. The three levels are sent as 10, 20 and 30.
  const Step steps[] = {
      {"Low", Toggle, "10"},
      {"Medium", Click, "20"},
      {"High", Space, "30"},
      {"High", Toggle, nullptr},
      {"Low", Toggle, "10", true, "High"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.level);
    QPushButton* b = buttonNamed(panel, "controlSelectorLevel", st.level);
    ASSERT_NE(b, nullptr);
    // Set before the action, because the handler reads it when the request arrives. While it is
    // set the new level is not stored either, so the server's record also stays at High.
    refuse = st.refused;
    server.clear();
    switch (st.how) {
      case Toggle: {
        // This is the interface assistive technology works through; the action has to be offered
        // by name before it is performed.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(a && a->actionInterface());
        ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        break;
      }
      case Click: QTest::mouseClick(b, Qt::LeftButton); break;
      case Space:
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Space);
        break;
    }
    if (st.level_sent) {
      const std::string want = std::string("idx=3&level=") + st.level_sent + "&param=switchlight&switchcmd=Set+Level&type=command";
      ASSERT_TRUE(WaitUntil([&] { return lastCommand() == want; })) << lastCommand();
    }
    ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
    // Gives an unwanted request time to arrive. Without it the check for silence below could pass
    // while a command was still on its way.
    ASSERT_TRUE(nidora::testing::Settle());
    if (!st.level_sent) {
      EXPECT_EQ(lastCommand(), "");
    }
    if (st.refused) {
      // isVisibleTo asks whether the label shows inside the panel, whatever the state of the
      // windows around it.
      ASSERT_TRUE(WaitUntil([&] { return panel->findChild<QLabel*>("controlError")->isVisibleTo(panel); }));
    }
    EXPECT_EQ(checked(), QStringList{QString::fromUtf8(st.after ? st.after : st.level)});
  }
  refuse = false;
  done(panel);
}

// Groups and scenes number their idx apart from devices: after a command on
// group 2 its record is read back from the scenes' answer, and the dimmer
// of idx 2 is neither asked for nor changed.
TEST_F(Controls, AGroupIsReadBackAsTheGroupNotAsTheDeviceOfItsIdx) {
  const models::Device* group = record("All Lights");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->ID, "scene:2");
  ASSERT_EQ(group->Status, "on");
  // A copy and not a pointer: the store's list may change with the read-back, and the last
  // comparison needs the dimmer as it was before the command.
  const models::Device dimmer = *record("Dimmer Light");
  ASSERT_EQ(dimmer.ID, "2");
  ControlPanel* panel = open("All Lights");
  ASSERT_NE(panel, nullptr);
  server.clear();
  buttonNamed(panel, "controlOff")->click();
  // An empty pending list alone would not do: the read-back is a second request, so the wait also
  // asks for two queries.
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty() && server.queries().size() >= 2; }));
  // Leaves time for a further request, so that the loop below would notice a read of device 2.
  ASSERT_TRUE(nidora::testing::Settle(500));
  const auto sent = server.queries();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "idx=2&param=switchscene&switchcmd=Off&type=command");
  EXPECT_EQ(sent[1], "param=getscenes&rid=2&type=command") << "the read-back asks for the group";
  for (const auto& q : sent) EXPECT_EQ(q.find("param=getdevices&rid=2"), std::string::npos) << q;
  // The handler wrote the command's "Off" into the group's record. The store holds it as "off" and
  // keeps the server's spelling in the raw status.
  EXPECT_EQ(record("All Lights")->Status, "off") << "the group's record is the server's, read back";
  EXPECT_EQ(record("All Lights")->MetaText(models::kMetaRawStatus), "Off");
  EXPECT_EQ(*record("Dimmer Light"), dimmer) << "the dimmer 2 is another device";
  EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text(), "Off");
  done(panel);
}

// Armed away, a panel with the server's exit delay keeps saying "Normal"
// for 30 s: its card and its dialog say it is arming until the server
// reports it armed.
TEST_F(Controls, APanelArmedWithItsExitDelayIsArmingUntilTheServerReportsIt) {
  widgets::DeviceCard* card = cardOf("Domoticz Security Panel");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Shown().value, "Disarmed");
  // A tap in the middle of the card. The dialog is looked up right after it, without waiting, so
  // the tap has to open it before it returns.
  card->Tapped(QPointF(card->width() / 2.0, card->height() / 2.0));
  // A QPointer turns null when the dialog is destroyed, which is how the waits below see that it
  // has closed; a plain pointer would be left dangling.
  QPointer<widgets::AlarmDialog> dialog = window.findChild<widgets::AlarmDialog*>("alarmDialog");
  ASSERT_NE(dialog, nullptr);
  // The handler has no branch that compares this PIN, so another would do as well. It does not
  // change the panel's record on arming either, and that is what keeps the card in the arming
  // state.
  dialog->findChild<QLineEdit*>("alarmPin")->setText("1234");
  dialog->findChild<QPushButton*>("alarmArmAway")->click();
  ASSERT_TRUE(WaitUntil([&] { return dialog.isNull() && page->PendingIDs().empty(); }));
  // Looked up again instead of reusing the pointer, because the grid may show the device on
  // another card after an update.
  card = cardOf("Domoticz Security Panel");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Shown().value, "Arming — Away…");
  EXPECT_TRUE(card->AccessibleDescription().startsWith("Arming — Away…")) << card->AccessibleDescription().toStdString();
  card->Tapped(QPointF(card->width() / 2.0, card->height() / 2.0));
  dialog = window.findChild<widgets::AlarmDialog*>("alarmDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("alarmState")->text(), "Current state: Arming — Away…");
  dialog->findChild<QPushButton*>("alarmCancel")->click();
  ASSERT_TRUE(WaitUntil([&] { return dialog.isNull() && page->PendingIDs().empty(); }));

  // The delay is over: the server's record says so.
  real.setStatus(false, "59", "Arm Away");
  // Reloaded by hand, since the hourly refresh does not come during a test. The record has to
  // change first, or the reload would read the old state again.
  store->ReloadInPlace();
  ASSERT_TRUE(WaitUntil([&] { return record("Domoticz Security Panel")->Alarm == models::AlarmState::ArmedAway; }));
  card = cardOf("Domoticz Security Panel");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Shown().value, "Armed — Away");
}

TEST_F(Controls, SlidersAndSetPointWaitForTheLastChange) {
  // A dimmer: dragging sends on release; keys send once, after a pause.
  ControlPanel* panel = open("Dimmer Light");
  ASSERT_NE(panel, nullptr);
  auto* level = panel->findChild<QSlider*>("controlLevel");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->value(), 100);
  EXPECT_FALSE(level->accessibleName().isEmpty());
  server.clear();
  level->setFocus();
  // Five steps of 1 from 100 give 95, and only that last level may reach the server.
  for (int i = 0; i < 5; ++i) QTest::keyClick(level, Qt::Key_Left);
  EXPECT_EQ(lastCommand(), "") << "nothing while keys are still pressed";
  ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
  EXPECT_EQ(lastCommand(), "idx=2&level=95&param=switchlight&switchcmd=Set+Level&type=command");
  // Long enough for a repeated send to show up. The count then goes through all the queries,
  // because lastCommand() would look the same after one send or two.
  ASSERT_TRUE(nidora::testing::Settle(3000));
  std::size_t sent = 0;
  for (const auto& q : server.queries()) sent += q.find("switchcmd") != std::string::npos;
  EXPECT_EQ(sent, 1u);
  done(panel);

  // A thermostat: − and + by its step, one request after the last press.
  panel = open("Thermostat");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text(), "20.5 °C");
  server.clear();
  auto* plus = buttonNamed(panel, "controlPlus");
  ASSERT_NE(plus, nullptr);
  EXPECT_FALSE(plus->accessibleName().isEmpty());
  // With a step of 0.5 the presses give 20.5 + 0.5 + 0.5 − 0.5 + 0.5 = 21.5. The label is checked
  // before any wait, so it has to follow the presses themselves and not the server.
  plus->click();
  plus->click();
  buttonNamed(panel, "controlMinus")->click();
  plus->click();
  EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text(), "21.5 °C");
  ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
  EXPECT_EQ(lastCommand(), "idx=33&param=setsetpoint&setpoint=21.5&type=command");
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  done(panel);
}

// The set-point typed in its field, within the device's limits (this
// thermostat's: −200 to 200), is sent when the typing ends; − and + move the
// field along.
TEST_F(Controls, ASetPointCanBeTypedWithinTheDevicesLimits) {
  ControlPanel* panel = open("Thermostat");
  ASSERT_NE(panel, nullptr);
  auto* field = panel->findChild<QDoubleSpinBox*>("controlSetpointField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->accessibleName(), "Set-point");
  EXPECT_DOUBLE_EQ(field->value(), 20.5);
  EXPECT_DOUBLE_EQ(field->minimum(), -200);
  EXPECT_DOUBLE_EQ(field->maximum(), 200);
  EXPECT_EQ(field->accessibleDescription(), "From -200.0 to 200.0");
  struct Case {
    const char* typed;
    std::string sent;
    const char* shown;
  };
  // The request carries the number without trailing zeros (18, 200), while the label keeps one
  // decimal (18.0 °C, 200.0 °C).
  const Case cases[] = {
      {"23.5", "idx=33&param=setsetpoint&setpoint=23.5&type=command", "23.5 °C"},
      {"18", "idx=33&param=setsetpoint&setpoint=18&type=command", "18.0 °C"},
      // Past the limit: the field keeps to it.
      {"2000", "idx=33&param=setsetpoint&setpoint=200&type=command", "200.0 °C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    server.clear();
    field->setFocus();
    // Selects the old text, so that the typed digits replace it and are not added to it.
    field->selectAll();
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(lastCommand(), "") << "nothing while typing";
    // Return ends the typing, and only then may the request go out.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
    EXPECT_EQ(lastCommand(), c.sent);
    EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text(), QString::fromUtf8(c.shown));
    ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  }
  // − moves the field too (from the limit, by the step).
  buttonNamed(panel, "controlMinus")->setFocus();
  // The last case left the field at its limit, so one step of 0.5 down gives 200 − 0.5 = 199.5.
  buttonNamed(panel, "controlMinus")->click();
  EXPECT_DOUBLE_EQ(field->value(), 199.5);
  done(panel);
}

// A colour lamp: any colour from the toolkit's picker, and the warmth of its
// white from a slider.
TEST_F(Controls, AnyColourFromThePickerAndTheWarmthOfItsWhite) {
  ControlPanel* panel = open("RGBW Lamp");
  ASSERT_NE(panel, nullptr);
  QPushButton* pick = buttonNamed(panel, "controlColorPick");
  ASSERT_NE(pick, nullptr);
  EXPECT_FALSE(pick->text().isEmpty());
  server.clear();
  pick->click();
  QColorDialog* picker = nullptr;
  // The picker may appear only after the click has returned, so it is awaited; the assignment
  // inside the condition keeps the pointer for the steps below.
  ASSERT_TRUE(WaitUntil([&] { return (picker = panel->findChild<QColorDialog*>("controlColorPicker")) != nullptr; }));
  EXPECT_TRUE(picker->isVisible());
  picker->setCurrentColor(QColor(0, 255, 128));
  picker->accept();
  ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
  // The chosen 0, 255, 128 arrives as r, g and b, with t, cw and ww at 0.
  EXPECT_EQ(lastCommand(),
            "brightness=80&color=%7B%22m%22%3A3%2C%22t%22%3A0%2C%22r%22%3A0%2C%22g%22%3A255%2C%22b%22%3A128%2C%22cw%22%3A0%"
            "2C%22ww%22%3A0%7D&idx=20&param=setcolbrightnessvalue&type=command");
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));

  auto* warmth = panel->findChild<QSlider*>("controlWarmth");
  ASSERT_NE(warmth, nullptr);
  EXPECT_EQ(warmth->accessibleName(), "White warmth");
  server.clear();
  warmth->setFocus();
  // Starting from 0 makes the result independent of the lamp's own warmth. Four page steps of 32
  // then give 128, sent as t 128 and ww 128, with cw at 255 − 128 = 127.
  warmth->setValue(0);
  for (int i = 0; i < 4; ++i) QTest::keyClick(warmth, Qt::Key_PageUp);  // 4 × 32
  ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
  EXPECT_EQ(lastCommand(),
            "brightness=80&color=%7B%22m%22%3A2%2C%22t%22%3A128%2C%22r%22%3A0%2C%22g%22%3A0%2C%22b%22%3A0%2C%22cw%22%3A127%"
            "2C%22ww%22%3A128%7D&idx=20&param=setcolbrightnessvalue&type=command");
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  done(panel);
}

// A click on a slider's groove moves it to where the click was, and sends
// that level once.
TEST_F(Controls, AClickOnASlidersGrooveJumpsThere) {
  ControlPanel* panel = open("Dimmer Light");
  ASSERT_NE(panel, nullptr);
  auto* level = panel->findChild<QSlider*>("controlLevel");
  ASSERT_NE(level, nullptr);
  // The rectangles measured below depend on the layout, so the panel has to be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  EXPECT_EQ(level->value(), 100);
  server.clear();
  // The style works out the groove and the handle from an option object, so the slider's range,
  // position and orientation are copied into one here.
  QStyleOptionSlider opt;
  opt.initFrom(level);
  opt.orientation = Qt::Horizontal;
  opt.minimum = level->minimum();
  opt.maximum = level->maximum();
  opt.sliderPosition = opt.sliderValue = level->value();
  const QRect groove = level->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, level);
  const QRect handle = level->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, level);
  // The centre of the handle travels the width of the groove less one handle. With a groove of 210
  // and a handle of 10 the span is 200, and 25 % lies 5 + 50 = 55 pixels from the left end of the
  // groove.
  const int span = groove.width() - handle.width();
  // The point of the groove where 25 % is drawn.
  const QPoint quarter(groove.x() + handle.width() / 2 + span / 4, groove.center().y());
  QTest::mouseClick(level, Qt::LeftButton, Qt::NoModifier, quarter);
  // Rounding to whole pixels can shift the level a little, hence the margin of 2. The request is
  // then compared with the level the slider really took, not with 25.
  EXPECT_NEAR(level->value(), 25, 2) << "not one page step (90)";
  ASSERT_TRUE(WaitUntil([&] { return !lastCommand().empty(); }));
  EXPECT_EQ(lastCommand(), "idx=2&level=" + std::to_string(level->value()) +
                               "&param=switchlight&switchcmd=Set+Level&type=command");
  // Time for a second send, whether from the release of the button or from a pause that ends
  // later; the count below would show it.
  ASSERT_TRUE(nidora::testing::Settle(1500));
  std::size_t sent = 0;
  for (const auto& q : server.queries()) sent += q.find("switchcmd") != std::string::npos;
  EXPECT_EQ(sent, 1u);
  done(panel);
}

TEST_F(Controls, ClosingThePanelSendsTheChangeStillWaitingForItsPause) {
  // The last key or press counts, however the panel is closed right after.
  struct Case {
    const char* device;
    std::function<void(ControlPanel*)> change;
    std::function<void(ControlPanel*)> close;
    std::string query;
  };
  // One key takes the dimmer from 100 to 99; one press of + takes the thermostat from 20.5 to 21.
  const auto keyLeft = [](ControlPanel* p) {
    auto* level = p->findChild<QSlider*>("controlLevel");
    level->setFocus();
    QTest::keyClick(level, Qt::Key_Left);
  };
  const auto plus = [](ControlPanel* p) { buttonNamed(p, "controlPlus")->click(); };
  // The panel is closed from code, with Escape and with its own button. Both thermostat cases
  // expect 21, because the handler accepts a set-point without storing it and the server's record
  // stays at 20.5.
  const Case cases[] = {
      {"Dimmer Light", keyLeft, [](ControlPanel* p) { p->close(); },
       "idx=2&level=99&param=switchlight&switchcmd=Set+Level&type=command"},
      {"Thermostat", plus, [](ControlPanel* p) { QTest::keyClick(p, Qt::Key_Escape); },
       "idx=33&param=setsetpoint&setpoint=21&type=command"},
      {"Thermostat", plus, [](ControlPanel* p) { buttonNamed(p, "controlClosePanel")->click(); },
       "idx=33&param=setsetpoint&setpoint=21&type=command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.query);
    ControlPanel* panel = open(c.device);
    ASSERT_NE(panel, nullptr);
    server.clear();
    // The test does not wait between the change and the close, so the pause is still running when
    // the panel is told to go.
    c.change(panel);
    c.close(panel);
    // From here `panel` must not be used: it is gone, and the request has to arrive all the same.
    ASSERT_TRUE(WaitUntil([&] { return !window.findChild<ControlPanel*>(); }));
    ASSERT_TRUE(WaitUntil([&] { return lastCommand() == c.query; }, 3000)) << lastCommand();
    ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
    ASSERT_TRUE(nidora::testing::Settle(3000));
    std::size_t sent = 0;
    // Set-points are recognised by "param=set" and levels by "switchcmd"; joined with "or", a
    // query adds at most one to the count.
    for (const auto& q : server.queries()) sent += q.find("param=set") != std::string::npos ||
                                                   q.find("switchcmd") != std::string::npos;
    EXPECT_EQ(sent, 1u) << "sent once, not again when the pause would have ended";
  }
}

TEST_F(Controls, ACommandForADeviceNoLongerListedIsRolledBackAndSaysWhy) {
  ControlPanel* panel = open("Living Lamp");
  ASSERT_NE(panel, nullptr);
  // Kept as text, because the label itself may change with the click and has to read the same
  // again after the rollback.
  const std::string before = panel->findChild<QLabel*>("controlState")->text().toStdString();
  // Removed on the server while the panel is open: the next whole list
  // leaves it out.
  {
    std::lock_guard lock(real.mu);
    // The evening scene has idx 1 too and must stay, so the flag is compared as well as the
    // number.
    std::erase_if(real.records, [](const RealServer::Record& r) { return !r.scene && r.idx == "1"; });
  }
  store->ReloadInPlace();
  // The test needs the store without the device while the panel is still open. A click before this
  // point would find the lamp still listed.
  ASSERT_TRUE(WaitUntil([&] { return record("Living Lamp") == nullptr; }));
  server.clear();
  buttonNamed(panel, "controlOn")->click();
  auto* error = panel->findChild<QLabel*>("controlError");
  ASSERT_TRUE(WaitUntil([&] { return error->isVisibleTo(panel); }));
  EXPECT_NE(error->text().toStdString().find("Not sent: this device is no longer on the server."), std::string::npos)
      << error->text().toStdString();
  EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text().toStdString(), before) << "the change is rolled back";
  EXPECT_EQ(lastCommand(), "") << "nothing was sent";
  done(panel);
}

TEST_F(Controls, ARefusedCommandIsRolledBackAndSaysWhy) {
  ControlPanel* panel = open("Living Lamp");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(record("Living Lamp")->Status, "on");
  // From here the handler turns the switch command down but still answers reads, so the rollback
  // does not come from a lost connection.
  refuse = true;
  buttonNamed(panel, "controlOff")->click();
  // Checked before the test waits for anything, so this is the state set ahead of the server's
  // answer; the check after the error label shows sees it undone.
  EXPECT_EQ(record("Living Lamp")->Status, "off") << "shown at once";
  auto* error = panel->findChild<QLabel*>("controlError");
  ASSERT_TRUE(WaitUntil([&] { return error->isVisibleTo(panel); }));
  EXPECT_NE(error->text().indexOf("check device/hardware"), -1) << error->text().toStdString();
  EXPECT_EQ(record("Living Lamp")->Status, "on") << "rolled back";
  EXPECT_EQ(panel->findChild<QLabel*>("controlState")->text().toStdString(), "Accesa") << "the state words of a lamp switched on (Italian)";
  done(panel);
}

TEST_F(Controls, OpenedByKeyboardAndScreenReaderToo) {
  const models::Device* lamp = record("Living Lamp");
  ASSERT_NE(lamp, nullptr);
  // Focus goes to the card through the grid, and the card is then taken from the application's
  // focus widget, so the test also shows that a card can hold the keyboard focus.
  page->Grid()->FocusItem(static_cast<int>(lamp - store->Devices().data()));
  auto* card = dynamic_cast<widgets::DeviceCard*>(QApplication::focusWidget());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->ActionNames().contains("Controls"));
  QTest::keyClick(card, Qt::Key_Menu);
  ControlPanel* panel = window.findChild<ControlPanel*>();
  ASSERT_NE(panel, nullptr) << "the Menu key opens the controls";
  done(panel);
  // Performs the action by the same name the card lists, which is how a screen reader would ask
  // for it, and with no key or mouse event.
  ASSERT_TRUE(card->DoAction("Controls"));
  ASSERT_NE(window.findChild<ControlPanel*>(), nullptr);
  done(window.findChild<ControlPanel*>());
  // A long press (touch) opens the controls and is not a tap.
  server.clear();
  // The button stays down until the panel appears, since only a press that is held may open it.
  // The release that follows must not count as a tap, which would switch the lamp and show up as a
  // command.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
  ASSERT_TRUE(WaitUntil([&] { return window.findChild<ControlPanel*>() != nullptr; }, 2000));
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
  ASSERT_TRUE(nidora::testing::Settle(2000));
  EXPECT_EQ(lastCommand(), "") << "the press that opened the controls switched nothing";
  done(window.findChild<ControlPanel*>());
  // A sensor has nothing to control.
  for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>()) {
    if (c->isVisible() && c->GetDevice().Name == "Outside Temp") {
      EXPECT_FALSE(c->ActionNames().contains("Controls"));
    }
  }
}

TEST_F(Controls, AProtectedDeviceAsksForItsPasscodeUntilItIsRight) {
  {
    std::lock_guard lock(real.mu);
    // The scene with idx 1 is not affected, because shown() applies the mark to devices only.
    real.protectedIdx.insert("1");
  }
  // Capturing starts before the first prompt, so the checks at the end cover both the wrong code
  // and the right one.
  nidora::testing::DiagCapture diag;
  store->Reload();
  ASSERT_TRUE(WaitUntil([&] {
    const auto* lamp = record("Living Lamp");
    // The mark has to arrive as a boolean: its text is empty, the value is present and it is true.
    // Presence is tested before the value is read, because the lamp may still be the one loaded
    // without the mark.
    return lamp && lamp->MetaText(models::kMetaProtected).empty() && lamp->Meta(models::kMetaProtected) &&
           *lamp->Meta(models::kMetaProtected)->AsBool();
  }));
  // A dialog may have taken the activation, so the window is made active again before the card
  // gets the focus. The device is looked up on each tap, since the list may have been reloaded. A
  // failed assertion in here ends the lambda, not the test.
  auto tap = [&] {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    page->Grid()->FocusItem(static_cast<int>(record("Living Lamp") - store->Devices().data()));
    auto* card = dynamic_cast<widgets::DeviceCard*>(QApplication::focusWidget());
    ASSERT_NE(card, nullptr);
    QTest::keyClick(card, Qt::Key_Return);
  };
  // Answers the prompt on show and returns its text, which is read before accepting because the
  // dialog then goes away. Waiting for it to go lets the next call find the next prompt. An empty
  // text means that no prompt appeared.
  auto answer = [&](const QString& code) -> QString {
    QInputDialog* ask = nullptr;
    if (!WaitUntil([&] { return (ask = window.findChild<QInputDialog*>("passcodeDialog")) != nullptr; })) return {};
    const QString prompt = ask->labelText();
    EXPECT_EQ(ask->textEchoMode(), QLineEdit::Password);
    ask->setTextValue(code);
    ask->accept();
    WaitUntil([&] { return !window.findChild<QInputDialog*>("passcodeDialog"); });
    return prompt;
  };
  server.clear();
  tap();
  // The prompt quotes the device's name (chosen on the server) as text.
  ASSERT_TRUE(WaitUntil([&] { return window.findChild<QInputDialog*>("passcodeDialog") != nullptr; }));
  for (auto* label : window.findChild<QInputDialog*>("passcodeDialog")->findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  // The handler takes only 5678 for a protected device, so this first code is turned down and a
  // second prompt follows.
  EXPECT_EQ(answer("1111"), QString::fromStdString(i18n::Tf("passcode.prompt", "Living Lamp")));
  // The server said WRONG CODE: asked again, saying so.
  EXPECT_EQ(answer("5678"), QString::fromStdString(i18n::Tf("passcode.wrong", "Living Lamp")));
  // Both attempts send the same query, so the form is compared too: only the second carries
  // passcode=5678.
  ASSERT_TRUE(WaitUntil([&] {
    return lastCommand() == "idx=1&param=switchlight&switchcmd=Off&type=command" && lastCommandForm() == "passcode=5678";
  })) << lastCommand() << " " << lastCommandForm();
  ASSERT_TRUE(WaitUntil([&] { return page->PendingIDs().empty(); }));
  // Kept for the rest of the run: the next command does not ask.
  server.clear();
  tap();
  // No prompt is answered after this tap, so a form with the code shows that it was remembered
  // from the last one.
  ASSERT_TRUE(WaitUntil([&] { return lastCommandForm() == "passcode=5678"; })) << lastCommandForm();
  for (const auto& q : server.queries()) EXPECT_EQ(q.find("5678"), std::string::npos) << "never in an address";
  EXPECT_EQ(window.findChild<QInputDialog*>("passcodeDialog"), nullptr);
  EXPECT_EQ(diag.All().find("5678"), std::string::npos) << "the code is never logged";
  EXPECT_EQ(diag.All().find("1111"), std::string::npos);
}
