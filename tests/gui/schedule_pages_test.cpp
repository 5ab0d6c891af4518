// The timers of a device, the user variables page and the server log page,
// used from the keyboard alone against a loopback stand-in that answers as a
// recorded Domoticz 2025.1 server did: what goes out on the wire for each
// action and for each user's rights, what is stopped before it goes, and
// what the server's refusals show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "backend/domoticz/provider.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "pages/server_log_page.h"
#include "pages/user_variables_page.h"
#include "recorded_domoticz.h"
#include "shell/search_bar.h"
#include "tasks/tasks.h"
#include "widgets/control_panel.h"
#include "widgets/timers_dialog.h"
#include "widgets/wrapping_grid.h"

using namespace std::chrono_literals;
using namespace nidora;
using nidora::testing::FakeDomoticz;
using nidora::testing::fixture;
using nidora::testing::probeQuery;
using nidora::testing::RecordedDomoticz;
using nidora::testing::sentQuery;
using nidora::testing::Settle;
using nidora::testing::WaitUntil;
using Pairs = std::map<std::string, std::string>;

namespace {

// Null while no window of the application holds the keyboard, which happens between the closing of
// one form and the next focus change. That is why the waits below test focused() before they ask
// it for its name.
QWidget* focused() { return QApplication::focusWidget(); }
// The key goes to whatever has the focus, not to a widget the test picks, so a focus left in the
// wrong place fails the test. The assertion leaves only this helper: the failure is recorded, but
// the calling test runs on to its next line.
void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  ASSERT_NE(focused(), nullptr) << "the keyboard is somewhere";
  QTest::keyClick(focused(), key, mods);
}
// Typing replaces a selection and otherwise adds at the cursor. Tests that change a filled field
// therefore press Ctrl+A first, unless the form has already selected the text.
void type(const QString& text) {
  ASSERT_NE(focused(), nullptr);
  QTest::keyClicks(focused(), text);
}

// A test signs in with SignIn, opens a dialog or page on `window`, acts with keys, and then reads
// what reached `server` through sent() or params(). Requests and answers travel in the background,
// so results are awaited with WaitUntil and not read straight after a key.
class SchedulePages : public ::testing::Test {
 protected:
  // The order matters. Open dialogs are rejected first, then background work gets up to ten
  // seconds to end, then the results it posted are delivered, and only after that does the store
  // go. Resetting the store earlier would let a late result arrive at an object already destroyed.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    // processEvents() does not carry out a deleteLater() posted at this level, so the deferred
    // deletions are asked for by name. Widgets closed above are then really gone before the store
    // is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store.reset();
  }
  // Signs in with these rights (2 administrator, 1 user, 0 viewer).
  void SignIn(int rights) {
    // The rights are set before Connect, so the whole session is opened under them. A test may
    // call SignIn again: service and store are then replaced, and a page made with the earlier
    // store must be gone by that time.
    dz.SetRights(rights);
    auto provider = backend::domoticz::NewProvider(dz.Config());
    ASSERT_TRUE(provider->Connect(base::Context::Background()));
    auto manager = std::make_shared<backend::Manager>();
    ASSERT_TRUE(manager->RegisterProvider("casa", provider));
    ASSERT_TRUE(manager->SetActiveProvider("casa"));
    service = std::make_shared<backend::Service>(manager, std::chrono::hours(1));
    store = std::make_unique<model::DeviceStore>(service);
    store->SetWindow(&window);
    window.resize(1000, 700);
    window.show();
    window.activateWindow();
    // The requests of the sign-in itself are forgotten, so a test that checks every param sees
    // just what its own dialog or page asked.
    server.clear();
  }
  // What went out since the last clear with this param.
  std::vector<Pairs> sent(const std::string& param) {
    // Requests come back in the order they were seen, one entry for each, so the size tells a
    // request sent twice from one sent once. The full set of parameters is kept, which lets a test
    // compare a whole request and catch a parameter too many as well as one too few.
    std::vector<Pairs> out;
    for (const auto& s : server.seen()) {
      Pairs q = sentQuery(s.query);
      if (q["param"] == param) out.push_back(q);
    }
    return out;
  }
  // A request without a param gives an empty string here. It is not skipped, so the loops that
  // expect a single param fail on it too.
  std::vector<std::string> params() {
    std::vector<std::string> out;
    for (const auto& s : server.seen()) out.push_back(sentQuery(s.query)["param"]);
    return out;
  }
  // The window is activated because a widget counts as the application's focus only in the active
  // window; without this, focused() would not find the dialog's list.
  widgets::TimersDialog* openTimers(const models::Device& d) {
    auto* dialog = widgets::ShowTimersDialog(&window, service, d, service->ProviderGeneration());
    dialog->activateWindow();
    return dialog;
  }

  // `dz` keeps answering through `server`, so `server` is declared before it and destroyed after
  // it. `window` comes last and is the first to be destroyed, together with the widgets still
  // parented to it.
  FakeDomoticz server;
  RecordedDomoticz dz{server};
  std::shared_ptr<backend::Service> service;
  std::unique_ptr<model::DeviceStore> store;
  QMainWindow window;
};

// Built by hand, without waiting for the store to load devices: the timers dialog takes a device
// as a value. Its ID is what the add request carries as idx, "1" in the test of a new timer.
models::Device light() {
  models::Device d;
  d.ID = "1";
  d.Name = "Living Lamp";
  d.Type = models::kTypeLight;
  d.Controllable = true;
  return d;
}

}  // namespace

// Each timer of the server's list, opened with Enter and saved with Enter,
// goes back as the server was asked to add it (every kind of timer once),
// and nothing else changes on the way.
TEST_F(SchedulePages, EveryKindOfTimerEditedFromTheKeyboardGoesBackAsTheServerKeepsIt) {
  SignIn(2);
  auto* dialog = openTimers(light());
  // The list arrives in the background. The count must equal the number of probes below, because
  // the loop uses the same index for both.
  ASSERT_TRUE(WaitUntil([&] { return dialog->List()->topLevelItemCount() == 30; }));
  EXPECT_TRUE(dialog->Editable());
  ASSERT_TRUE(WaitUntil([&] { return focused() == dialog->List(); })) << "the keyboard starts in the list";
  // The position ties a probe to its timer: probe n describes row n of the list, counted from 0.
  // Adding, removing or moving a name shifts every pair after it.
  const char* probes[] = {
      "h02_addtimer_ontime_weekdays", "h02b_addtimer_before_sunset", "h02c_addtimer_after_sunset_off",
      "h02d_addtimer_fixed_date", "h02f_addtimer_randomness_weekend_off", "h02g_addtimer_before_sunrise",
      "h02h_addtimer_after_sunrise", "h02i_addtimer_odd_days", "h02j_addtimer_even_days", "h02k_addtimer_odd_weeks",
      "h02l_addtimer_even_weeks", "h02m_addtimer_monthly_mday15", "h02n_addtimer_monthly_weekday_first_monday",
      "h02o_addtimer_yearly_dec24", "h02p_addtimer_yearly_weekday_last_friday_may",
      "h02q14_addtimer_type14_before_sun_at_south", "h02q15_addtimer_type15_after_sun_at_south",
      "h02q16_addtimer_type16_before_civil_twilight_start", "h02q17_addtimer_type17_after_civil_twilight_start",
      "h02q18_addtimer_type18_before_civil_twilight_end", "h02q19_addtimer_type19_after_civil_twilight_end",
      "h02q20_addtimer_type20_before_nautical_twilight_start", "h02q21_addtimer_type21_after_nautical_twilight_start",
      "h02q22_addtimer_type22_before_nautical_twilight_end", "h02q23_addtimer_type23_after_nautical_twilight_end",
      "h02q24_addtimer_type24_before_astronomical_twilight_start",
      "h02q25_addtimer_type25_after_astronomical_twilight_start",
      "h02q26_addtimer_type26_before_astronomical_twilight_end",
      "h02q27_addtimer_type27_after_astronomical_twilight_end", "h02r_addtimer_persistent",
  };
  for (int row = 0; row < 30; ++row) {
    SCOPED_TRACE(probes[row]);
    dialog->List()->setCurrentItem(dialog->List()->topLevelItem(row));
    dialog->List()->setFocus();
    // Cleared for each row, so front() further down is the update of this row and the wait for
    // "gettimers" cannot be met by an earlier reading.
    server.clear();
    press(Qt::Key_Return);
    auto* editor = dialog->findChild<widgets::TimerEditor*>();
    ASSERT_NE(editor, nullptr) << "Enter edits the timer";
    ASSERT_TRUE(WaitUntil([&] { return editor->isVisible() && focused() && editor->isAncestorOf(focused()); }));
    press(Qt::Key_Return);  // Save
    // Both halves are needed: the request shows that Enter saved, and the editor being gone shows
    // that the answer was taken. An editor still there would also be found by the next row's
    // findChild.
    ASSERT_TRUE(WaitUntil([&] { return !sent("updatetimer").empty() && !dialog->findChild<widgets::TimerEditor*>(); }));
    // An update is expected to carry the same parameters as the add request recorded for that
    // timer, with two changes: the param, and idx, which names the device in an add and the timer
    // itself in an update.
    Pairs want = probeQuery(probes[row]);
    want["param"] = "updatetimer";
    want["idx"] = dialog->Timers()[static_cast<std::size_t>(row)].ID;
    Pairs got = sent("updatetimer").front();
    // The probes spelled the days both as the server's own bits and as the
    // seven day bits; the days must be the same.
    const auto days = [](const std::string& v) {
      // Folds both spellings into seven day bits. The low seven stay as they are, 0x80 stands for
      // all seven, 0x100 for the first five and 0x200 for the last two. So 256 becomes 0x1F, which
      // is 31, and a plain 31 stays 31: the two compare equal.
      const int b = std::stoi(v);
      return (b & 0x7F) | (b & 0x80 ? 0x7F : 0) | (b & 0x100 ? 0x1F : 0) | (b & 0x200 ? 0x60 : 0);
    };
    EXPECT_EQ(days(got["days"]), days(want["days"]));
    // With the days compared, they are taken out of both sides so that the rest can be matched as
    // whole maps. A parameter added, dropped or altered by the editor then fails here.
    got.erase("days");
    want.erase("days");
    EXPECT_EQ(got, want);
    ASSERT_TRUE(WaitUntil([&] { return !sent("gettimers").empty(); })) << "the list is read again";
    ASSERT_TRUE(WaitUntil([&] { return focused() == dialog->List(); })) << "the keyboard is back in the list";
  }
}

// A new timer from the keyboard: what the server would keep but never fire
// (an hour of 25) is stopped at the field, and what the server refuses
// shows in the form.
TEST_F(SchedulePages, ANewTimerIsCheckedBeforeItGoesAndTheServersRefusalShows) {
  // The tests that compare messages word for word choose the language themselves, since it is a
  // setting of the whole program and another test may have left a different one.
  i18n::SetLanguage("en");
  SignIn(2);
  auto* dialog = openTimers(light());
  ASSERT_TRUE(WaitUntil([&] { return focused() == dialog->List(); }));
  press(Qt::Key_Tab);
  ASSERT_EQ(focused()->objectName(), "timersAdd");
  press(Qt::Key_Space);
  auto* editor = dialog->findChild<widgets::TimerEditor*>();
  ASSERT_NE(editor, nullptr);
  // The form opens with the keyboard on the kind of timer, and one Tab leads to the time. The test
  // relies on that tab order.
  ASSERT_TRUE(WaitUntil([&] { return focused() == editor->findChild<QComboBox*>("timerKind"); }));
  press(Qt::Key_Tab);
  ASSERT_EQ(focused()->objectName(), "timerTime");
  QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
  type("25:00");
  // Cleared after the typing, so the check that nothing went out covers the Enter and what follows
  // it.
  server.clear();
  press(Qt::Key_Return);
  auto* problems = editor->findChild<QLabel*>("timerProblems");
  ASSERT_TRUE(WaitUntil([&] { return problems->isVisible(); }));
  EXPECT_EQ(problems->text(), "There is no hour 25: hours go from 00 to 23.");
  EXPECT_EQ(focused()->objectName(), "timerTime") << "the keyboard is at the field to fix";
  // There is no event to wait for when the point is that nothing happens. Time is given for a
  // request to show up before the server is found untouched.
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(server.seen().empty()) << "nothing goes out";

  // The server refuses: its words show, and the form stays.
  dz.answerNext("addtimer", R"({"status":"ERR","message":"Invalid timer","title":"AddTimer"})");
  type("07:30");  // the text was selected
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return problems->text().startsWith("❌"); }));
  // Only the opening words follow the chosen language. What comes after the colon is the
  // provider's own error text, expected in Italian under English too, with the server's message at
  // its end.
  EXPECT_EQ(problems->text(), "❌ The server refused: addtimer 1: domoticz ha risposto con ERR: Invalid timer");
  ASSERT_EQ(sent("addtimer").size(), 1u);
  // Only the time was typed, so the other values are what a new form starts with. "07:30" goes out
  // as hour 7 and minute 30, without the leading zero. The days are 128, the bit that the test
  // above folds into all seven days.
  EXPECT_EQ(sent("addtimer")[0], (Pairs{{"active", "true"},
                                        {"command", "0"},
                                        {"days", "128"},
                                        {"hour", "7"},
                                        {"idx", "1"},
                                        {"min", "30"},
                                        {"param", "addtimer"},
                                        {"randomness", "false"},
                                        {"timertype", "2"},
                                        {"type", "command"}}));
  // Sent again, taken: the form closes and the list is read again.
  server.clear();
  // The refused form still holds 07:30, so Enter alone sends the same timer again. The prepared
  // refusal was for one request, and this one gets the server's normal answer.
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->findChild<widgets::TimerEditor*>() && !sent("gettimers").empty(); }));
  EXPECT_EQ(sent("addtimer").size(), 1u);

  // Disabling and deleting, from the keyboard too.
  ASSERT_TRUE(WaitUntil([&] { return focused() == dialog->List(); }));
  server.clear();
  press(Qt::Key_Delete);
  // The question is looked for as soon as the key press returns, so it has to be opened without
  // blocking. A box run with exec() would hold the test inside press() and the Yes below would not
  // be reached.
  auto* confirm = dialog->findChild<QMessageBox*>("timersDeleteConfirm");
  ASSERT_NE(confirm, nullptr);
  confirm->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(WaitUntil([&] { return !sent("deletetimer").empty(); }));
  EXPECT_EQ(sent("deletetimer")[0]["idx"], dialog->Timers()[0].ID);
  server.clear();
  // One button serves both ways: on a timer that is active it sends "disabletimer".
  dialog->findChild<QPushButton*>("timersEnable")->click();
  ASSERT_TRUE(WaitUntil([&] { return !sent("disabletimer").empty(); }));
}

// Users and viewers see the same list and no control that would change it;
// only the list goes out. An administrator whose rights the server took
// away meanwhile is told so.
TEST_F(SchedulePages, TheRightsOfUsersAndViewersShowTheTimersWithoutTheControlsToChangeThem) {
  i18n::SetLanguage("en");
  for (int rights : {1, 0}) {
    SCOPED_TRACE(rights);
    SignIn(rights);
    auto* dialog = openTimers(light());
    ASSERT_TRUE(WaitUntil([&] { return dialog->List()->topLevelItemCount() == 30; }));
    EXPECT_FALSE(dialog->Editable());
    EXPECT_TRUE(dialog->findChild<QLabel*>("timersReadOnly")->isVisible());
    // For these rights the dialog does not create the buttons at all, so findChild gives null. The
    // variables page differs: there they exist and are hidden.
    for (const char* name : {"timersAdd", "timersEdit", "timersEnable", "timersDelete"})
      EXPECT_EQ(dialog->findChild<QPushButton*>(name), nullptr) << name;
    // The keys are tried as well as the buttons, because Enter and Delete act on the list directly
    // for an administrator and would not be stopped by the absence of a button.
    dialog->List()->setFocus();
    press(Qt::Key_Return);
    press(Qt::Key_Delete);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(dialog->findChild<widgets::TimerEditor*>(), nullptr);
    EXPECT_EQ(dialog->findChild<QMessageBox*>(), nullptr);
    for (const std::string& p : params()) EXPECT_EQ(p, "gettimers");
    // The dialog is closed and deletions put off by the closing are carried out before the next
    // pass, whose SignIn replaces the service this dialog was opened with.
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  SignIn(2);
  auto* dialog = openTimers(light());
  ASSERT_TRUE(WaitUntil([&] { return dialog->List()->topLevelItemCount() == 30; }));
  dz.SetRights(1);  // the administrator made a user meanwhile
  // The dialog was opened under the administrator's rights, so the button is still there to click.
  // The refusal can then come only from the server's answer to the request, and the message must
  // name the rights as the reason.
  dialog->findChild<QPushButton*>("timersEnable")->click();
  auto* status = dialog->findChild<QLabel*>("timersStatus");
  ASSERT_TRUE(WaitUntil([&] { return status->isVisible() && !status->text().isEmpty(); }));
  EXPECT_EQ(status->text(), "Not done: only the server's administrators may change timers.");
}

// A colour lamp's timer (h03c): its colour by the name its form gives it,
// and a square of that colour beside it.
TEST_F(SchedulePages, ALampsColourIsListedByNameAndShown) {
  i18n::SetLanguage("en");
  SignIn(2);
  models::Device rgbw;
  rgbw.ID = "18";
  rgbw.Name = "RGBW Lamp";
  rgbw.Type = models::kTypeRGBLight;
  rgbw.Controllable = true;
  auto* dialog = openTimers(rgbw);
  ASSERT_TRUE(WaitUntil([&] { return dialog->List()->topLevelItemCount() == 1; }));
  QTreeWidgetItem* item = dialog->List()->topLevelItem(0);
  EXPECT_EQ(item->text(3).toStdString(), "On at 70 % in Orange");
  const QImage swatch = item->icon(3).pixmap(14, 14).toImage();
  ASSERT_FALSE(swatch.isNull());
  // The pixel in the middle of the 14 by 14 square is read, away from any border or softened edge,
  // so the colour can be compared exactly.
  EXPECT_EQ(swatch.pixelColor(7, 7), QColor("#ff7800"));
}

// For an administrator the Menu key on a card opens the control panel, and its timers button opens
// the dialog. The three names cover a plain light, a dimmer and a scene; the scene's timers are
// read with a command of their own.
TEST_F(SchedulePages, TheControlPanelOpensTheTimersOfWhatKeepsTimers) {
  SignIn(2);
  auto page = pages::NewDashboardPage(store.get());
  page->SetWindow(&window);
  page->Content()->setParent(&window);
  page->Content()->resize(1000, 700);
  page->Content()->show();
  page->OnShow();
  ASSERT_TRUE(WaitUntil([&] { return page->ShowingGrid(); }, 10000));
  // Gives the panel opened for the named device, or null when the device is not in the store or
  // its card does not take the focus in time. The lambda returns a value, so it cannot use the
  // ASSERT macros itself; the caller checks the result.
  const auto panelOf = [&](const std::string& name) -> widgets::ControlPanel* {
    for (auto* p : window.findChildren<widgets::ControlPanel*>()) p->close();
    // Panels closed just above may still wait to be deleted. They are removed now, so that the
    // findChild at the end cannot return the panel of the device before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& d : store->Devices()) {
      if (d.Name != name) continue;
      const int row = page->View().RowOf(d.ID);
      // The card is brought into view first and the focus asked for afterwards, repeatedly, until
      // the page reports it done and some widget really holds the keyboard.
      page->Grid()->EnsureVisible(row);
      window.activateWindow();
      if (!WaitUntil([&] { return page->FocusDevice(d.ID) && focused(); })) return nullptr;
      press(Qt::Key_Menu);
      return window.findChild<widgets::ControlPanel*>();
    }
    return nullptr;
  };
  for (const char* name : {"Living Lamp", "Dimmer Light", "Evening Scene"}) {
    SCOPED_TRACE(name);
    auto* panel = panelOf(name);
    ASSERT_NE(panel, nullptr);
    auto* timers = panel->findChild<QPushButton*>("controlTimers");
    ASSERT_NE(timers, nullptr);
    server.clear();
    timers->click();
    auto* dialog = panel->findChild<widgets::TimersDialog*>();
    ASSERT_NE(dialog, nullptr);
    // "Evening Scene" must ask "getscenetimers" and the other two "gettimers". The request alone
    // is awaited here, not the filling of the list.
    ASSERT_TRUE(WaitUntil([&] { return !sent(name == std::string("Evening Scene") ? "getscenetimers" : "gettimers").empty(); }));
    dialog->close();
  }
  page->OnHide();
}

// A viewer's cards open no control panel: the card's menu (the Menu key)
// leads to the timers, to look at.
TEST_F(SchedulePages, AViewerReachesTheTimersFromTheCardsMenu) {
  SignIn(0);
  auto page = pages::NewDashboardPage(store.get());
  page->SetWindow(&window);
  page->Content()->setParent(&window);
  page->Content()->resize(1000, 700);
  page->Content()->show();
  page->OnShow();
  ASSERT_TRUE(WaitUntil([&] { return page->ShowingGrid(); }, 10000));
  std::string id;
  for (const auto& d : store->Devices())
    if (d.Name == "Living Lamp") id = d.ID;
  ASSERT_TRUE(store->Find(id)->ReadOnly);
  window.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return page->FocusDevice(id) && focused(); }));
  press(Qt::Key_Menu);
  QMenu* menu = nullptr;
  // The condition assigns as it tests: `menu` is set on the try that finds the popup and stays
  // null if the time runs out.
  ASSERT_TRUE(WaitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  QAction* timers = menu->findChild<QAction*>("cardTimers");
  ASSERT_NE(timers, nullptr);
  // Requests made by the dashboard while it loaded are dropped, so the loop at the end judges only
  // what follows the choice from the menu.
  server.clear();
  timers->trigger();
  // Triggering an action from code does not close its menu as a click would. The menu is closed by
  // hand, since an open popup would keep the keyboard from the dialog.
  menu->close();
  widgets::TimersDialog* dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (dialog = window.findChild<widgets::TimersDialog*>()); }));
  ASSERT_TRUE(WaitUntil([&] { return dialog->List()->topLevelItemCount() == 30; }));
  EXPECT_FALSE(dialog->Editable());
  for (const std::string& p : params()) EXPECT_EQ(p, "gettimers");
  dialog->close();
  page->OnHide();
}

// ------------------------------------------------------------ user variables

namespace {

// Adds the variables page to the sign-in of the base. Rows are found by name and not by number,
// because ordering, searching and each new reading can move them. In the table, column 0 is the
// name, 2 the value and 3 the time of the last change.
struct VariablesPageTest : SchedulePages {
  std::shared_ptr<pages::UserVariablesPage> page;
  // Shows the page once the server's `count` variables are in it.
  void Show(int rights, std::size_t count = 3) {
    // The wait below is for exactly `count` variables, so a test that adds some to the server does
    // so before calling Show and raises the count: three recorded and two added make 5.
    SignIn(rights);
    page = pages::NewUserVariablesPage(store.get());
    // A short interval lets a change made on the server reach the page well within the time a test
    // waits.
    page->SetPollInterval(100ms);
    page->Content()->setParent(&window);
    page->Content()->resize(1000, 700);
    page->Content()->show();
    page->OnShow();
    ASSERT_TRUE(WaitUntil([&] { return page->Variables().size() == count && page->Table()->isVisible(); }));
    page->FocusContent();
    ASSERT_TRUE(WaitUntil([&] { return focused() == page->Table(); }));
  }
  void TearDown() override {
    // The page was made with a plain pointer to the store. It is hidden, which ends its polling,
    // and dropped before the base TearDown resets that store.
    if (page) page->OnHide();
    page.reset();
    SchedulePages::TearDown();
  }
  // Moves the keyboard to the row of `name`.
  void select(const std::string& name) {
    // If no row has the name, the current row stays where it was and nothing is reported, so the
    // caller has to know the variable is listed.
    QTableView* t = page->Table();
    t->setFocus();
    for (int r = 0; r < t->model()->rowCount(); ++r)
      if (t->model()->index(r, 0).data().toString().toStdString() == name) t->setCurrentIndex(t->model()->index(r, 0));
  }
  // Gives an empty text when the variable is not in the table. A wait on it therefore goes on
  // until the row has arrived and holds the expected value.
  QString shown(const std::string& name, int column) {
    QTableView* t = page->Table();
    for (int r = 0; r < t->model()->rowCount(); ++r)
      if (t->model()->index(r, 0).data().toString().toStdString() == name) return t->model()->index(r, column).data().toString();
    return {};
  }
};

}  // namespace

TEST_F(VariablesPageTest, AValueIsChangedInPlaceFromTheKeyboardAfterTheCheckOfItsType) {
  i18n::SetLanguage("en");
  // A date and a time besides the server's three (as i03d and i03e added them).
  const std::string dateIdx = dz.AddVariable("NidoraDate", "3", "24/12/2027");
  // The idx the server gave to the new variable is kept, because the update sent for it later must
  // carry that same number.
  const std::string timeIdx = dz.AddVariable("NidoraTime", "4", "07:30");
  Show(2, 5);
  EXPECT_TRUE(page->Editable());
  struct Case {
    const char* name;
    const char* wrong;
    const char* right;
    int type;
    std::string idx;
  };
  // One case for each type, with `type` being the number sent as vtype. A text has no wrong form,
  // so its `wrong` is null and that case opens the editor with Enter where the others use F2. The
  // decimal's wrong value has a comma in place of the point.
  const Case cases[] = {
      {"AwayCount", "abc", "4", 0, "1"},
      {"ComfortTemp", "21,5", "22.5", 1, "3"},
      {"HouseMode", nullptr, "Away 50% of the time", 2, "2"},
      {"NidoraDate", "2027-12-31", "31/12/2027", 3, dateIdx},
      {"NidoraTime", "25:00", "23:45", 4, timeIdx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.name);
    server.clear();
    if (c.wrong) {
      press(Qt::Key_F2);
      ASSERT_TRUE(WaitUntil([&] { return focused() && focused()->objectName() == "variableEditor"; }));
      QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
      type(c.wrong);
      press(Qt::Key_Return);
      // Said at once, nothing sent, and the editor back with what was typed.
      ASSERT_TRUE(WaitUntil([&] {
        return page->Status()->text().contains(c.wrong) && focused() && focused()->objectName() == "variableEditor" &&
               static_cast<QLineEdit*>(focused())->text() == c.wrong;
      }));
      EXPECT_FALSE(page->Status()->text().isEmpty());
      EXPECT_NE(page->Status()->text().toStdString().find(c.wrong), std::string::npos) << page->Status()->text().toStdString();
      EXPECT_TRUE(sent("updateuservariable").empty());
      // The editor that came back still holds the wrong value. Selecting it all lets the right one
      // replace it.
      QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    } else {
      press(Qt::Key_Return);  // Enter changes the value too
      ASSERT_TRUE(WaitUntil([&] { return focused() && focused()->objectName() == "variableEditor"; }));
      QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    }
    type(c.right);
    press(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return sent("updateuservariable").size() == 1; }));
    const std::string idx = c.idx;
    // (The server decodes the value once more: a "%" goes as "%25".)
    const std::string onTheWire = QString::fromUtf8(c.right).replace("%", "%25").toStdString();
    EXPECT_EQ(sent("updateuservariable")[0],
              (Pairs{{"idx", idx}, {"param", "updateuservariable"}, {"type", "command"}, {"vname", c.name},
                     {"vtype", std::to_string(c.type)}, {"vvalue", onTheWire}}));
    // The message is awaited before the table is looked at, so each case ends with the save
    // confirmed and the next begins from a settled page.
    ASSERT_TRUE(WaitUntil([&] { return page->Status()->text() == QString::fromStdString(std::string("“") + c.name + "” saved."); }));
    // The server keeps it as typed, and the next reading shows its time.
    ASSERT_TRUE(WaitUntil([&] { return shown(c.name, 2) == c.right && shown(c.name, 3) == "03/01/2027 10:30:00"; }));
  }
  // Entry 1 is HouseMode, the second in the server's order, and field 3 of it is the value. The
  // doubled encoding seen in the request must be gone by here.
  const auto kept = dz.Variables();
  EXPECT_EQ(kept[1][3], "Away 50% of the time") << "a \"%\" reaches the server as typed";

  // What the server refuses is put back, and why is said.
  dz.answerNext("updateuservariable", fixture("live/i06p_updateuservariable_bad_integer.json"));
  select("AwayCount");
  press(Qt::Key_F2);
  ASSERT_TRUE(WaitUntil([&] { return focused() && focused()->objectName() == "variableEditor"; }));
  QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
  // "5" is a valid integer, so the page's own check lets it through. The refusal comes from the
  // recorded answer prepared above, and the table must return to "4", the value saved by the first
  // case.
  type("5");
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return page->Status()->text().contains("Not a valid integer"); }));
  EXPECT_EQ(page->Status()->text(),
            "“AwayCount” not saved: the server refused (updateuservariable 1: domoticz ha risposto con ERR: Not a valid "
            "integer).");
  EXPECT_EQ(shown("AwayCount", 2), "4");

  // A wrong value given up with Esc: nothing goes, the value is as it was
  // and the reason goes with it.
  select("NidoraTime");
  server.clear();
  press(Qt::Key_F2);
  ASSERT_TRUE(WaitUntil([&] { return focused() && focused()->objectName() == "variableEditor"; }));
  QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
  type("7:5");
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] {
    return page->Status()->text().contains("7:5") && focused() && focused()->objectName() == "variableEditor";
  }));
  // Esc has to close the editor that was reopened on the wrong value, hand the keyboard back to
  // the table and empty the status. The row then still shows "23:45", saved by the last of the
  // cases above.
  press(Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return focused() == page->Table(); }));
  EXPECT_TRUE(page->Status()->text().isEmpty()) << page->Status()->text().toStdString();
  EXPECT_EQ(shown("NidoraTime", 2), "23:45");
  EXPECT_TRUE(sent("updateuservariable").empty());
}

// Each type as the recorded server was asked to add it (i03…), through the
// add dialog from the keyboard; a value of the wrong type and a name taken
// are stopped there, and the server's own refusal shows in the dialog.
TEST_F(VariablesPageTest, EachTypeIsAddedFromTheKeyboardAsTheServerTakesIt) {
  i18n::SetLanguage("en");
  Show(2);
  struct Case {
    const char* probe;
    const char* name;
    int typeIndex;  // in the dialog's list: integer, decimal, text, date, time
    const char* wrong;
    const char* value;
  };
  // Names and values are those of the recorded requests, because the whole request is compared
  // with the probe. Changing one here without its recording breaks the comparison.
  const Case cases[] = {
      {"i03_adduservariable_integer", "NidoraInt", 0, "3.5", "42"},
      {"i03b_adduservariable_float", "NidoraFloat", 1, "pi", "3.14"},
      {"i03c_adduservariable_string", "NidoraString", 2, nullptr, "Hello Nidora"},
      {"i03d_adduservariable_date", "NidoraDate", 3, "2027-12-24", "24/12/2027"},
      {"i03e_adduservariable_time", "NidoraTime", 4, "07:30:00", "07:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    page->FocusContent();
    server.clear();
    // The "Add variable…" button, reached from the keyboard.
    page->Content()->findChild<QPushButton*>("variablesAdd")->setFocus();
    press(Qt::Key_Space);
    QDialog* dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the visible top-level widgets
    // by its object name. Waiting also for the focus on the name field keeps the typing below from
    // landing on the page.
    ASSERT_TRUE(WaitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "variablesAddDialog" && w->isVisible()) dialog = static_cast<QDialog*>(w);
      return dialog && focused() && focused()->objectName() == "variableName";
    }));
    type(c.name);
    press(Qt::Key_Tab);
    auto* kind = static_cast<QComboBox*>(focused());
    ASSERT_EQ(kind->objectName(), "variableType");
    kind->setCurrentIndex(c.typeIndex);
    press(Qt::Key_Tab);
    ASSERT_EQ(focused()->objectName(), "variableValue");
    auto* problems = dialog->findChild<QLabel*>("variableProblems");
    if (c.wrong) {
      type(c.wrong);
      press(Qt::Key_Return);
      ASSERT_TRUE(WaitUntil([&] { return problems->isVisible() && problems->text().contains(c.wrong); }));
      EXPECT_EQ(focused()->objectName(), "variableValue");
      ASSERT_TRUE(Settle());
      EXPECT_TRUE(sent("adduservariable").empty());
      // After a refused value the text stays in the field, and the right value would be added to
      // it. Clearing first leaves just the right one.
      static_cast<QLineEdit*>(focused())->clear();
    }
    type(c.value);
    // A closed dialog may also be deleted. The guarded pointer turns null in that case, so the
    // wait can ask about the dialog without touching a destroyed object.
    QPointer<QDialog> open(dialog);
    press(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !open || !open->isVisible(); }));
    ASSERT_EQ(sent("adduservariable").size(), 1u);
    EXPECT_EQ(sent("adduservariable")[0], probeQuery(c.probe));
    ASSERT_TRUE(WaitUntil([&] { return shown(c.name, 2) == c.value; }));
  }
  // A name in use, then one the server refuses (its recorded answer).
  page->Content()->findChild<QPushButton*>("variablesAdd")->click();
  QDialog* dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "variablesAddDialog" && w->isVisible()) dialog = static_cast<QDialog*>(w);
    return dialog != nullptr;
  }));
  dialog->findChild<QLineEdit*>("variableName")->setText("NidoraInt");
  dialog->findChild<QLineEdit*>("variableValue")->setText("7");
  server.clear();
  dialog->findChild<QPushButton*>("variableAdd")->click();
  auto* problems = dialog->findChild<QLabel*>("variableProblems");
  // Read straight after the click, with no wait: a name in use is found among the variables the
  // page already has. The server's refusal further down needs a request, and is waited for.
  EXPECT_EQ(problems->text(), "A variable named “NidoraInt” exists already: choose another name.");
  dialog->findChild<QLineEdit*>("variableName")->setText("Fresh");
  dz.answerNext("adduservariable", fixture("live/i06o_adduservariable_duplicate_name.json"));
  dialog->findChild<QPushButton*>("variableAdd")->click();
  ASSERT_TRUE(WaitUntil([&] { return problems->text().contains("Variable with the same Name already exists!"); }));
  EXPECT_TRUE(dialog->isVisible()) << "the form stays for another try";
  dialog->reject();
}

// Idx "2" is HouseMode. Its value is changed on the server alone, so only the page's own polling
// can bring the new text into the table.
TEST_F(VariablesPageTest, AChangeMadeOnTheServerShowsOnTheNextRefreshAndNothingIsAskedWhileHidden) {
  Show(2);
  dz.SetVariable("2", "Holiday");
  ASSERT_TRUE(WaitUntil([&] { return shown("HouseMode", 2) == "Holiday"; }));
  EXPECT_TRUE(page->Polling());
  page->OnHide();
  EXPECT_FALSE(page->Polling()) << "a hidden page asks nothing";
  // A reading already on its way when the page was hidden may still arrive. It is given time to do
  // so and then cleared; the second pause checks that no new one follows.
  ASSERT_TRUE(Settle());
  server.clear();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(server.seen().empty());
  page->OnShow();
  ASSERT_TRUE(WaitUntil([&] { return !sent("getuservariables").empty(); }));
}

// Searched and ordered as the device pages are: by name or value, letter
// case and accents aside; by name, by the last change (newest first), by
// type, or as the server lists them.
TEST_F(VariablesPageTest, SearchedAndOrderedAsTheDevicePages) {
  dz.AddVariable("Épicerie", "2", "chiusa");
  Show(2, 4);
  dz.SetVariable("3", "22.0");  // ComfortTemp changed last
  // Ordering by the last change uses the times the page has read, so the test waits until the new
  // value, and with it the new time, is in the table.
  ASSERT_TRUE(WaitUntil([&] { return shown("ComfortTemp", 2) == "22.0"; }));
  // Reads the names from the table's model from top to bottom, so it sees the effect of the order
  // and the search together.
  const auto rows = [&] {
    std::vector<std::string> out;
    QAbstractItemModel* m = page->Table()->model();
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data().toString().toStdString());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(rows(), (Names{"AwayCount", "HouseMode", "ComfortTemp", "Épicerie"})) << "the server's order";
  // An accented É sorts as an E, between ComfortTemp and HouseMode. By kind the integer comes
  // first, then the decimal, and the two texts follow by name. The server's own order is last on
  // purpose of the loop: it stays set, and the searches below list their rows in it.
  const std::pair<models::SortOrder, Names> orders[] = {
      {models::SortOrder::Name, {"AwayCount", "ComfortTemp", "Épicerie", "HouseMode"}},
      {models::SortOrder::LastUpdate, {"ComfortTemp", "Épicerie", "AwayCount", "HouseMode"}},
      {models::SortOrder::Kind, {"AwayCount", "ComfortTemp", "Épicerie", "HouseMode"}},
      {models::SortOrder::Server, {"AwayCount", "HouseMode", "ComfortTemp", "Épicerie"}},
  };
  for (const auto& [order, names] : orders) {
    page->SetOrder(order);
    EXPECT_EQ(page->Order(), order);
    EXPECT_EQ(rows(), names) << static_cast<int>(order);
  }
  const std::pair<const char*, Names> searches[] = {
      {"EPICERIE", {"Épicerie"}},  // accents and case aside
      {"home", {"HouseMode"}},     // its value
      {"o", {"AwayCount", "HouseMode", "ComfortTemp"}},
      {"nothing like it", {}},
      {"", {"AwayCount", "HouseMode", "ComfortTemp", "Épicerie"}},
  };
  // SetSearch gives back the number of rows that match, and the rows are compared as well. The
  // letter "o" finds three: Épicerie with its value "chiusa" has none. The empty search at the end
  // must bring all four back.
  for (const auto& [query, names] : searches) {
    EXPECT_EQ(page->SetSearch(query), static_cast<int>(names.size())) << query;
    EXPECT_EQ(rows(), names) << query;
  }
}

TEST_F(VariablesPageTest, DeleteAsksFirstAndGoesOnlyWhenAnswered) {
  i18n::SetLanguage("en");
  Show(2);
  select("HouseMode");
  press(Qt::Key_Delete);
  QMessageBox* confirm = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "variablesDeleteConfirm" && w->isVisible()) confirm = static_cast<QMessageBox*>(w);
    return confirm != nullptr;
  }));
  // Cleared while the question is open, so the request found below can only have followed the Yes.
  server.clear();
  confirm->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(WaitUntil([&] { return !sent("deleteuservariable").empty(); }));
  Pairs want = probeQuery("i08_deleteuservariable");
  // The recorded deletion was of another variable; only its idx is replaced, and the rest of the
  // request must match as recorded.
  want["idx"] = "2";
  EXPECT_EQ(sent("deleteuservariable")[0], want);
  ASSERT_TRUE(WaitUntil([&] { return page->Variables().size() == 2; }));
  EXPECT_EQ(page->Status()->text(), "“HouseMode” deleted.");
}

// What the server keeps is shown as it is: markup in a value is text, in
// the table, its tooltip and the question before a delete.
TEST_F(VariablesPageTest, TheServersTextIsShownAsText) {
  Show(2);
  const QString markup = "<img src=x width=60000 height=60000> & <b>bold</b>";
  dz.SetVariable("2", markup.toStdString());
  ASSERT_TRUE(WaitUntil([&] { return shown("HouseMode", 2) == markup; }));
  QTableView* t = page->Table();
  for (int r = 0; r < t->model()->rowCount(); ++r) {
    // Qt draws a tooltip as rich text when the text looks like markup. The tip is expected to
    // carry word joiners (U+2060) that stop it from looking so, and to equal the server's value
    // once they are taken out.
    const QModelIndex value = t->model()->index(r, 2);
    if (value.data().toString() != markup) continue;
    const QString tip = value.data(Qt::ToolTipRole).toString();
    EXPECT_FALSE(Qt::mightBeRichText(tip)) << tip.toStdString();
    EXPECT_EQ(QString(tip).remove(QChar(0x2060)), markup);
  }
  select("HouseMode");
  press(Qt::Key_Delete);
  QMessageBox* confirm = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "variablesDeleteConfirm" && w->isVisible()) confirm = static_cast<QMessageBox*>(w);
    return confirm != nullptr;
  }));
  // A message box left to its default would guess the format from the text and could render the
  // value's markup. Plain text has to be set explicitly.
  EXPECT_EQ(confirm->textFormat(), Qt::PlainText);
  confirm->reject();
}

TEST_F(VariablesPageTest, UsersAndViewersSeeTheVariablesAndCannotChangeThem) {
  for (int rights : {1, 0}) {
    SCOPED_TRACE(rights);
    Show(rights);
    EXPECT_FALSE(page->Editable());
    EXPECT_TRUE(page->Content()->findChild<QLabel*>("variablesReadOnly")->isVisible());
    // Here the buttons exist and are hidden, so each is found and asked whether it is visible. A
    // button no longer created would break this check.
    for (const char* name : {"variablesAdd", "variablesEdit", "variablesDelete"})
      EXPECT_FALSE(page->Content()->findChild<QPushButton*>(name)->isVisible()) << name;
    select("AwayCount");
    server.clear();
    // F2 and Enter open the editor for an administrator and Delete asks its question. All three
    // are tried, and afterwards only the regular readings may have gone out.
    press(Qt::Key_F2);
    press(Qt::Key_Return);
    press(Qt::Key_Delete);
    ASSERT_TRUE(Settle());
    EXPECT_NE(focused()->objectName(), "variableEditor");
    for (const std::string& p : params()) EXPECT_EQ(p, "getuservariables");
    page->OnHide();
    // The next pass signs in again and replaces the store, so the page that was given the old one
    // goes first.
    page.reset();
  }
}

// A phone-wide page (420 px less the window's margins): the variables'
// buttons keep the room their words need, in any language.
TEST_F(VariablesPageTest, ItsButtonsFitANarrowWindowInEveryLanguage) {
  for (const auto& lang : i18n::Available()) {
    SCOPED_TRACE(lang.Code);
    // The language is set before Show, so each pass builds a new page with its words already in
    // that language.
    i18n::SetLanguage(lang.Code);
    Show(2);
    page->Content()->resize(400, 700);
    // The new width reaches the buttons only when the layout has run. Without this step the widths
    // below would be those of the wide page.
    QCoreApplication::processEvents();
    EXPECT_LE(page->Content()->minimumSizeHint().width(), 400);
    for (auto* b : page->Content()->findChildren<QPushButton*>()) {
      // Hidden buttons are left out, since the layout gives them no room and their width says
      // nothing.
      if (b->isVisibleTo(page->Content())) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
      }
    }
    page->OnHide();
    page.reset();
  }
  // The language outlives the test, so English is put back for the tests that follow.
  i18n::SetLanguage("en");
}

// ------------------------------------------------------------ the server's log

namespace {

// Unlike the variables page, Show here returns without waiting for content. Each test waits for
// the number of lines it needs, and can look at the very first request because SignIn cleared the
// ones before it.
struct LogPageTest : SchedulePages {
  std::shared_ptr<pages::ServerLogPage> page;
  void Show(int rights) {
    SignIn(rights);
    page = pages::NewServerLogPage(store.get());
    page->SetPollInterval(100ms);
    page->Content()->setParent(&window);
    page->Content()->resize(1000, 700);
    page->Content()->show();
    page->OnShow();
  }
  void TearDown() override {
    if (page) page->OnHide();
    page.reset();
    SchedulePages::TearDown();
  }
};

}  // namespace

// The first reading asks for everything; every later one asks only for the
// lines after the newest second it has (from the second before it), and no
// line comes twice, also one written later in that same second.
TEST_F(LogPageTest, TheLogFollowsNewLinesAskingOnlyForTheNewerOnes) {
  Show(2);
  ASSERT_TRUE(WaitUntil([&] { return page->Lines().size() == 34; }));
  ASSERT_TRUE(WaitUntil([&] { return sent("getlog").size() >= 3; })) << "it keeps asking while shown";
  const auto asked = sent("getlog");
  EXPECT_EQ(asked[0], (Pairs{{"loglevel", "268435455"}, {"param", "getlog"}, {"type", "command"}}));
  // No line is added in this time, so every later request names the same second. It is 1798971694,
  // one less than the newest second the page has, 1798971695.
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].at("lastlogtime"), "1798971694");

  dz.AppendLog(fixture("live/j03_getlog_lastlogtime_followup_all.json"));
  ASSERT_TRUE(WaitUntil([&] { return page->Lines().size() == 37; }));
  dz.AppendLog(fixture("live/j04_getlog_same_second_poll.json"));
  ASSERT_TRUE(WaitUntil([&] { return page->Lines().size() == 38; }));
  server.clear();
  // Asking from the second before means the server sends lines of the newest second again at each
  // reading. The page has to drop those it already holds and still take line B, which shares line
  // A's second: 38 lines become 39.
  dz.AppendLog(fixture("live/j04d_getlog_followup_lastlogtime_minus_1.json"));  // line B, in line A's second
  ASSERT_TRUE(WaitUntil([&] { return page->Lines().size() == 39; }));
  EXPECT_NE(page->Lines().back().Text.find("same-second line B"), std::string::npos);
  for (const auto& q : sent("getlog")) EXPECT_EQ(q.at("lastlogtime"), "1798971721") << "from the second before A's";
  // Three more readings go by after line B arrived, each covering that second again. The count
  // must stay at 39, and the set below finds any text that was taken twice.
  ASSERT_TRUE(WaitUntil([&] { return sent("getlog").size() >= 3; }));
  EXPECT_EQ(page->Lines().size(), 39u) << "and nothing twice";
  std::set<std::string> unique;
  for (const auto& l : page->Lines()) EXPECT_TRUE(unique.insert(l.Text).second) << l.Text;

  // Hidden: nothing more is asked.
  page->OnHide();
  EXPECT_FALSE(page->Polling());
  ASSERT_TRUE(Settle());
  server.clear();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(server.seen().empty());
  // Shown again: it goes on from where it was.
  page->OnShow();
  // The lines survive being hidden, so the first request after the return already carries a last
  // time and the log is not read from the start again.
  ASSERT_TRUE(WaitUntil([&] { return !sent("getlog").empty(); }));
  EXPECT_EQ(sent("getlog")[0].at("lastlogtime"), "1798971721");
}

// A phone-wide page (420 px less the window's margins): no control of the
// log's tools is squeezed below what its words need, in any language.
TEST_F(LogPageTest, ItsToolsFitANarrowWindowInEveryLanguage) {
  for (const auto& lang : i18n::Available()) {
    SCOPED_TRACE(lang.Code);
    i18n::SetLanguage(lang.Code);
    Show(2);
    page->Content()->resize(400, 700);
    QCoreApplication::processEvents();
    EXPECT_LE(page->Content()->minimumSizeHint().width(), 400);
    // Each tool must get at least the width its own size hint asks for, while the page as a whole
    // can still shrink to 400.
    for (const char* name : {"logLevel", "logFollow", "logCopy"}) {
      auto* w = page->Content()->findChild<QWidget*>(name);
      ASSERT_NE(w, nullptr) << name;
      EXPECT_GE(w->width(), w->sizeHint().width()) << name;
    }
    page->OnHide();
    page.reset();
  }
  i18n::SetLanguage("en");
}

TEST_F(LogPageTest, LinesAreFilteredByLevelAndTextFromTheKeyboardAndCopied) {
  i18n::SetLanguage("en");
  Show(0);  // a viewer reads the log too
  ASSERT_TRUE(WaitUntil([&] { return page->Lines().size() == 34; }));
  auto* level = page->Content()->findChild<QComboBox*>("logLevel");
  level->setFocus();
  ASSERT_EQ(focused(), level);
  int errors = 0;
  // The expected number is counted from the lines themselves, each comparison adding 1 or 0, so
  // the test does not depend on how many errors the recording has beyond there being one.
  for (const auto& l : page->Lines()) errors += l.Level == models::LogLevel::Error;
  ASSERT_GT(errors, 0);
  press(Qt::Key_Down);  // Normal
  press(Qt::Key_Down);  // Status
  press(Qt::Key_Down);  // Error
  EXPECT_EQ(level->currentText(), "Error");
  // Shown() counts the lines left by the filters; Lines() keeps all that were read. Choosing a
  // level hides lines without forgetting them, which is why the last check finds 34 again.
  EXPECT_EQ(page->Shown(), errors);
  QTreeView* list = page->List();
  for (int r = 0; r < list->model()->rowCount(); ++r) EXPECT_EQ(list->model()->index(r, 0).data().toString(), "Error");
  // The search narrows what the level leaves.
  EXPECT_EQ(page->SetSearch("admin password"), 1);
  page->FocusContent();
  ASSERT_EQ(focused(), list);
  // With both filters on, a single line is left, so selecting everything copies just that one: its
  // time, two spaces, its level, a colon and its text.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "2027-01-03 10:16:28.770  Error: Default admin password has NOT been changed! Change it asap!");
  // Emptying the search gives back the errors and not all 34 lines, because the level is still
  // chosen. The two filters are independent.
  EXPECT_EQ(page->SetSearch(""), errors);
  level->setCurrentIndex(0);
  EXPECT_EQ(page->Shown(), 34);
}

// The search bar works without a page or a server. SetWords takes the stem of a set of
// translations, which supplies the field's name, its placeholder and the wording of the count.
TEST(SearchWords, ThePagesSearchBarNamesWhatItSearches) {
  i18n::SetLanguage("en");
  shell::SearchBar bar;
  bar.Open();
  EXPECT_EQ(bar.Field()->accessibleName(), "Search devices");
  bar.SetWords("variables.search");
  EXPECT_EQ(bar.Field()->accessibleName(), "Search variables");
  EXPECT_EQ(bar.Field()->placeholderText(), "Search variables (Ctrl+F)");
  bar.Field()->setText("x");
  // One match takes the singular form and three, further down, the plural, each in the words of
  // what is being searched at that moment.
  bar.SetMatches(1);
  EXPECT_EQ(bar.Count()->text(), "1 variable matches");
  bar.SetWords("log.search");
  bar.SetMatches(3);
  EXPECT_EQ(bar.Count()->text(), "3 lines match");
}
