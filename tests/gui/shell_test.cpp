// The window shell: header, footer, sidebar, error dialog, as a person meets
// them in the running program (demo provider) and on their own.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <set>

#include "app/application.h"
#include "gui_util.h"
#include "shell/app_layout.h"
#include "shell/search_bar.h"
#include "pages/device_category_page.h"
#include "pages/rooms_page.h"
#include "widgets/device_card.h"
#include "widgets/widgets.h"
#include "widgets/wrapping_grid.h"
#include "shell/nav_icons.h"
#include "style/theme.h"
#include "widgets/device_icons.h"
#include "tasks/tasks.h"

using namespace nidora;
using nidora::testing::WaitUntil;

namespace {

void removeConfig() {
  QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                    .filePath("com.nidora.app/config.json"));
}

QPushButton* sidebarButton(shell::AppLayout& layout, const QString& text) {
  for (QWidget* w : layout.SidebarMenu().Buttons())
    if (auto* b = qobject_cast<QPushButton*>(w); b && b->text() == text) return b;
  return nullptr;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    removeConfig();
    app = app::Application::New({});
    app->Window()->resize(1000, 700);
    app->Window()->show();
  }
  void TearDown() override {
    app.reset();
    tasks::WaitForBackgroundTasks(5000);
  }
  std::unique_ptr<app::Application> app;
};

}  // namespace

TEST_F(ShellTest, HeaderFooterAndSidebarAroundThePages) {
  auto& layout = app->Layout();
  EXPECT_EQ(layout.HeaderBar().TitleLabel()->text(), "Nidora 0.2 beta - Home");
  EXPECT_EQ(layout.CentralArea()->currentWidget(), app->Navigation().PageByID("home")->Content()) << "never the placeholder";
  EXPECT_FALSE(layout.Overlay()->isVisible());

  // Device page: four shortcuts, refresh, no error button while the log is empty.
  auto& footer = layout.FooterBar();
  const auto shortcuts = footer.Shortcuts();
  ASSERT_EQ(shortcuts.size(), 4u);
  EXPECT_EQ(shortcuts[1]->property("page").toString(), "switches");
  EXPECT_EQ(shortcuts[1]->accessibleName(), "Switches");
  EXPECT_TRUE(footer.RefreshShown());
  EXPECT_FALSE(footer.ErrorButtonShown());
  EXPECT_EQ(footer.MenuButton()->width(), 64);
  EXPECT_EQ(footer.MenuButton()->accessibleName(), "Menu");

  // The menu button opens the sidebar over the central area; entries read
  // bottom-up (Home lowest).
  QTest::mouseClick(footer.MenuButton(), Qt::LeftButton);
  EXPECT_TRUE(layout.IsSidebarVisible());
  EXPECT_TRUE(layout.Overlay()->isVisible());
  const auto buttons = layout.SidebarMenu().Buttons();
  ASSERT_EQ(buttons.size(), 13u);
  EXPECT_EQ(qobject_cast<QPushButton*>(buttons.front())->text(), "About");
  EXPECT_EQ(qobject_cast<QPushButton*>(buttons.back())->text(), "Home");
  // Energy follows Utility (above it: the entries read bottom-up).
  int utility = -1, energy = -1;
  for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
    const QString text = qobject_cast<QPushButton*>(buttons[static_cast<std::size_t>(i)])->text();
    if (text == "Utility") utility = i;
    if (text == "Energy") energy = i;
  }
  EXPECT_GE(utility, 1);
  EXPECT_EQ(energy, utility - 1);
  EXPECT_EQ(layout.SidebarMenu().Container()->width(), 200);

  // A tap on the dimmed area closes it, as does one on the panel's empty
  // part above the entries, or on its shadow.
  QTest::mouseClick(layout.Backdrop(), Qt::LeftButton, {}, QPoint(600, 200));
  EXPECT_FALSE(layout.IsSidebarVisible());
  QWidget* panel = layout.SidebarMenu().Container()->findChild<QWidget*>("sidebarPanel");
  ASSERT_NE(panel, nullptr);
  for (QPoint at : {QPoint(100, 20), QPoint(panel->width() + 2, 300)}) {
    layout.toggleSidebar();
    ASSERT_TRUE(layout.IsSidebarVisible());
    // The tap goes to what lies under it, as a person's does.
    QWidget* container = layout.SidebarMenu().Container();
    QWidget* under = container->childAt(at) ? container->childAt(at) : container;
    ASSERT_EQ(qobject_cast<QPushButton*>(under), nullptr) << "no entry under the tap";
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(container, at));
    EXPECT_FALSE(layout.IsSidebarVisible()) << at.x() << "," << at.y();
  }

  // An entry shows its page and closes the sidebar.
  layout.toggleSidebar();
  QTest::mouseClick(sidebarButton(layout, "Dashboard"), Qt::LeftButton);
  EXPECT_EQ(app->Navigation().CurrentPage(), "dashboard");
  EXPECT_EQ(layout.HeaderBar().TitleLabel()->text(), "Nidora 0.2 beta - Dashboard");
  EXPECT_FALSE(layout.IsSidebarVisible());

  // A footer shortcut navigates.
  QTest::mouseClick(footer.Shortcuts()[2], Qt::LeftButton);
  EXPECT_EQ(app->Navigation().CurrentPage(), "temperatures");

  // The back key closes an open sidebar before anything else.
  layout.toggleSidebar();
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
  QCoreApplication::sendEvent(app->Window(), &back);
  EXPECT_FALSE(layout.IsSidebarVisible());
  EXPECT_EQ(app->Navigation().CurrentPage(), "temperatures");
  QCoreApplication::sendEvent(app->Window(), &back);
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");
}

namespace {

// The colour an icon is drawn in, as "#rrggbb": that of its most opaque
// pixel (thin shapes have no fully opaque one), in steps of 8 so that the
// rounding of a half-covered pixel does not count. Empty for no icon.
QString ink(const QIcon& icon) {
  const QImage img = icon.pixmap(QSize(36, 36), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
  QRgb best = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > qAlpha(best)) best = img.pixel(x, y);
  if (qAlpha(best) < 128) return {};
  return QColor(qRed(best) & ~7, qGreen(best) & ~7, qBlue(best) & ~7).name();
}

QString inkOf(const QColor& c) { return QColor(c.red() & ~7, c.green() & ~7, c.blue() & ~7).name(); }

}  // namespace

TEST_F(ShellTest, EveryShellIconIsRedrawnInTheNewThemesColours) {
  QWidget* window = app->Window();
  QWidget* settings = app->Navigation().PageByID("settings")->Content();
  const auto named = [](QWidget* root, const char* name) { return root->findChild<QAbstractButton*>(name); };
  struct Row {
    const char* what;
    std::function<QAbstractButton*()> find;
    const char* colour;
  };
  const std::vector<Row> rows = {
      {"menu", [&] { return named(window, "menuButton"); }, "foreground"},
      {"refresh", [&] { return named(window, "refreshButton"); }, "foreground"},
      {"footer shortcut", [&] { return named(window, "shortcut"); }, "foreground"},
      {"header's servers", [&] { return named(window, "providerButton"); }, "foreground"},
      {"sidebar entry",
       [&] { return qobject_cast<QAbstractButton*>(app->Layout().SidebarMenu().Buttons().front()); }, "foreground"},
      {"settings' save", [&] { return named(settings, "generalSave"); }, "foreground"},
      {"settings' check now", [&] { return named(settings, "checkNow"); }, "foreground"},
      {"settings' add server", [&] { return named(settings, "addServer"); }, "on_primary"},
  };
  for (const char* theme : {"dark", "light", "dark"}) {
    app->Desktop().ApplyTheme(theme);
    for (const Row& row : rows) {
      QAbstractButton* b = row.find();
      ASSERT_NE(b, nullptr) << row.what;
      EXPECT_EQ(ink(b->icon()), inkOf(style::CurrentTheme().Color(row.colour)))
          << row.what << " after switching to " << theme;
    }
  }
  app->Desktop().ApplyTheme("light");
}

TEST_F(ShellTest, KeyboardShortcuts) {
  QMainWindow* w = app->Window();
  w->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w; }));
  QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(app->Navigation().CurrentPage(), "switches");
  QTest::keyClick(w, Qt::Key_4, Qt::ControlModifier);
  EXPECT_EQ(app->Navigation().CurrentPage(), "dashboard");
  app->Layout().toggleSidebar();
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_FALSE(app->Layout().IsSidebarVisible());
  QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(app->Navigation().CurrentPage(), "home") << "Alt+Left goes back";
}

TEST_F(ShellTest, TheWindowKeepsItsSizeBetweenRuns) {
  app->Storage().RemovePreference("window.geometry");
  app->Desktop().RestoreWindowGeometry();
  EXPECT_EQ(app->Window()->size(), QSize(1000, 700)) << "the first time";
  app->Window()->resize(820, 560);
  app->Desktop().SaveWindowGeometry();
  app.reset();
  tasks::WaitForBackgroundTasks(5000);

  app = app::Application::New({});
  app->Desktop().RestoreWindowGeometry();
  EXPECT_EQ(app->Window()->size(), QSize(820, 560));
  app->Storage().RemovePreference("window.geometry");
}

TEST_F(ShellTest, TheErrorButtonFollowsTheLogAndTheDialogClearsIt) {
  auto& footer = app->Layout().FooterBar();
  app->ErrLog().Add("errore HTTP 500 da Domoticz");
  app->ErrLog().Add("<b>newest</b>");
  ASSERT_TRUE(WaitUntil([&] { return footer.ErrorButtonShown(); }));

  QDialog* dialog = footer.showErrorDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "\u26A0  Errori di aggiornamento");
  const auto messages = dialog->findChildren<QLabel*>("errorMessage");
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0]->text(), "<b>newest</b>") << "newest first, as plain text";
  EXPECT_EQ(messages[0]->textFormat(), Qt::PlainText);
  EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                  .match(dialog->findChildren<QLabel*>("errorTime")[0]->text())
                  .hasMatch());
  // Over the window, one at a time; "Chiudi" at the left, "Clear" with the
  // delete icon at the right.
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->parentWidget(), app->Window());
  EXPECT_EQ(footer.showErrorDialog(), dialog) << "a second tap brings the same dialog forward";
  EXPECT_EQ(app->Window()->findChildren<QDialog*>("errorDialog").size(), 1);
  auto* clear = dialog->findChild<QPushButton*>("errorClear");
  auto* close = dialog->findChild<QPushButton*>("errorClose");
  ASSERT_TRUE(clear && close);
  EXPECT_EQ(close->text(), "Chiudi");
  EXPECT_GT(clear->mapTo(dialog, QPoint()).x(), close->mapTo(dialog, QPoint()).x());
  EXPECT_EQ(clear->icon().pixmap(18).toImage(),
            widgets::UiIcon("delete", style::CurrentTheme().Color("on_primary")).pixmap(18).toImage());
  QPointer<QDialog> alive(dialog);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_FALSE(app->ErrLog().HasErrors());
  ASSERT_TRUE(WaitUntil([&] { return alive.isNull() && !footer.ErrorButtonShown(); }));
}

TEST(Shell, FooterOnOtherPagesHasOnlyTheHomeShortcut) {
  shell::Footer footer([] {});
  std::vector<std::string> shown;
  footer.SetNavigateFunc([&](const std::string& id) { shown.push_back(id); });
  footer.SetPageLinks({{"home", "home", "Home"}, {"switches", "switch", "Switches"}});
  footer.SetPageKind(shell::PageKind::Devices);
  ASSERT_EQ(footer.Shortcuts().size(), 2u) << "device pages: every page of the list";
  footer.SetPageKind(shell::PageKind::Default);
  ASSERT_EQ(footer.Shortcuts().size(), 1u);
  EXPECT_EQ(footer.Shortcuts()[0]->accessibleName(), "Home");
  EXPECT_FALSE(footer.RefreshShown());
  footer.UpdateActions({});
  ASSERT_EQ(footer.Shortcuts().size(), 1u) << "an empty action list keeps the home shortcut";
  footer.Shortcuts()[0]->click();
  EXPECT_EQ(shown, std::vector<std::string>{"home"});
  delete footer.Container();
}

TEST(Shell, TheSameConnectionStateToldAgainIsNeitherRepaintedNorAnnounced) {
  // The state is told on every change of the link, mostly unchanged: a
  // repeat must not polish and repaint the label, nor announce its name.
  QWidget window;
  window.resize(600, 80);
  shell::Header header(&window);
  auto* root = new QVBoxLayout(&window);
  root->addWidget(header.Container());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QLabel* label = header.LinkLabel();

  struct Counter : QObject {
    int paints = 0, polishes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) ++polishes;
      return false;
    }
  } counter;
  header.SetLinkState("Connected", shell::LinkTone::Good, "Domoticz 2025.1");
  QTest::qWait(50);
  label->installEventFilter(&counter);

  header.SetLinkState("Connected", shell::LinkTone::Good, "Domoticz 2025.1");
  QTest::qWait(50);
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(counter.polishes, 0);

  // A new state is shown, in its colour, and read out.
  header.SetLinkState("Offline", shell::LinkTone::Bad, "no answer");
  QTest::qWait(50);
  EXPECT_GT(counter.paints, 0);
  EXPECT_NE(label->text().indexOf("Offline"), -1);
  EXPECT_NE(label->styleSheet().indexOf(style::CurrentTheme().Color("error").name()), -1);
  EXPECT_NE(label->accessibleName().indexOf("Offline"), -1);
  EXPECT_EQ(label->toolTip(), "no answer");
}

// Nothing in the header widens a 420 px window: the page title and the
// server's name give way (elided, whole in their tooltips), the state and the
// buttons stay whole.
TEST(Shell, TheHeaderFitsANarrowWindowWhateverItSays) {
  QWidget window;
  window.resize(420, 80);
  shell::Header header(&window);
  auto* root = new QVBoxLayout(&window);
  root->setContentsMargins(0, 0, 0, 0);
  root->addWidget(header.Container());
  header.SetPageTools(true, true, models::SortOrder::Server);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* page;
    const char* server;
    const char* link;
  };
  const Case cases[] = {
      {"Dashboard", "Casa", "Connected · live"},
      {"Temperature", "Casa", "Offline since 15:19"},
      {"Impostazioni", "Casa al mare di Rimini, secondo piano", "Offline dalle 15:19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    header.SetPageTitle(c.page);
    header.SetProviderInfo(c.server, {{"domoticz_1", c.server, true}}, [](const std::string&) {});
    header.SetLinkState(c.link, shell::LinkTone::Bad, "no answer");
    QCoreApplication::processEvents();
    EXPECT_LE(window.minimumSizeHint().width(), 420);
    EXPECT_LE(window.minimumSize().width(), 420);
    window.resize(420, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.width(), 420);
    // The title says what it can, with an ellipsis, and whole in its tooltip.
    auto* title = dynamic_cast<widgets::ElidedLabel*>(header.TitleLabel());
    ASSERT_NE(title, nullptr);
    const QString full = QString::fromStdString(shell::HeaderTitle(c.page));
    EXPECT_EQ(title->toolTip(), full);
    EXPECT_EQ(title->accessibleName(), full);
    if (title->Shown() != full) {
      EXPECT_TRUE(title->Shown().endsWith(QChar(0x2026))) << title->Shown().toStdString();
    }
    EXPECT_GT(header.LinkLabel()->width(), header.LinkLabel()->minimumSizeHint().width() - 1) << "the state whole";
    EXPECT_EQ(header.ProviderLabel()->toolTip(), QString::fromUtf8(c.server));
  }
}

TEST(Shell, ProviderPopupRowsAndPlacement) {
  QWidget window;
  window.resize(300, 200);
  shell::Header header(&window);
  auto* root = new QVBoxLayout(&window);
  root->addWidget(header.Container());
  root->addStretch();
  window.show();

  // No rows: no button.
  header.SetProviderInfo("", {}, nullptr);
  EXPECT_FALSE(header.MenuButton()->isVisible());

  std::vector<std::string> switched;
  header.SetProviderInfo("Casa", {{"d1", "Casa", true}, {"d2", "Ufficio", false}},
                         [&](const std::string& id) { switched.push_back(id); });
  EXPECT_EQ(header.ProviderLabel()->text(), "Casa");
  ASSERT_TRUE(header.MenuButton()->isVisible());
  header.showProviderPopup();
  QFrame* popup = header.Popup();
  ASSERT_NE(popup, nullptr);
  auto rows = popup->findChildren<QLabel*>("providerRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->text(), "\u2713  Casa");
  EXPECT_EQ(rows[1]->text(), "Ufficio");
  // Pushed left so that it ends at the window's right edge.
  const QPoint right = window.mapFromGlobal(popup->geometry().topLeft()) + QPoint(popup->width(), 0);
  EXPECT_LE(right.x(), window.width() + 1);

  // The active row only closes the pop-up; another row switches.
  QTest::mouseClick(rows[0], Qt::LeftButton);
  EXPECT_TRUE(switched.empty());
  header.showProviderPopup();
  QTest::mouseClick(header.Popup()->findChildren<QLabel*>("providerRow")[1], Qt::LeftButton);
  EXPECT_EQ(switched, std::vector<std::string>{"d2"});

  header.SetPageTitle("");
  EXPECT_EQ(header.TitleLabel()->text(), "Nidora 0.2 beta");
}

TEST(Shell, IconKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"temperature", "temp"}, {"temp", "temp"}, {"\U0001F321", "temp"}, {"\U0001F321\uFE0F", "temp"},
      {"\u2699\uFE0F", "settings"}, {"\u2699", "about"}, {"", "about"}, {"\U0001F3E0", "home"},
      {"users", "users"}, {"whatever", "about"}};
  for (const auto& [key, name] : cases) EXPECT_EQ(shell::resolveIconName(key), name) << key;
  for (const char* n : {"home", "switch", "temp", "dashboard", "settings", "users", "about", "menudouble"})
    EXPECT_FALSE(shell::NavIcon(n).isNull()) << n;

  // The shapes: "about" a filled circle with an "i"; "switch" an outlined
  // track (empty inside) with a filled knob at the right. Points on a 24×24
  // drawing, and whether the icon covers them.
  struct Point {
    const char* icon;
    int x, y;
    bool covered;
  };
  const Point points[] = {
      {"about", 6, 12, true},     // inside the circle, left of the "i"
      {"about", 12, 14, false},   // the stem of the "i", cut out
      {"switch", 7, 12, false},   // the track's inside, left of the knob
      {"switch", 16, 12, true},   // the knob
      {"switch", 12, 6, true},    // the track's outline
  };
  for (const Point& p : points) {
    const QImage img = shell::NavIcon(p.icon, Qt::black, 24).pixmap(24, 24).toImage();
    EXPECT_EQ(qAlpha(img.pixel(p.x, p.y)) > 128, p.covered) << p.icon << " at " << p.x << "," << p.y;
  }
}

// The new pages by keyboard: Ctrl+5… in sidebar order, a room opened with
// Enter and left with the back key; Ctrl+F narrows the shown page as one
// types, Down moves into the cards, Esc brings every card back; the order
// chosen for a page is there again at the next start.
TEST_F(ShellTest, RoomsSearchAndOrderByKeyboard) {
  QMainWindow* w = app->Window();
  w->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w; }));
  auto& header = app->Layout().HeaderBar();
  auto& search = app->Layout().Search();

  const std::pair<Qt::Key, const char*> shortcuts[] = {
      {Qt::Key_5, "rooms"}, {Qt::Key_6, "scenes"}, {Qt::Key_7, "utility"}, {Qt::Key_8, "weather"},
      {Qt::Key_9, "energy"}};
  for (const auto& [key, page] : shortcuts) {
    QTest::keyClick(w, key, Qt::ControlModifier);
    EXPECT_EQ(app->Navigation().CurrentPage(), page);
  }
  EXPECT_EQ(app->Layout().FooterBar().Shortcuts().size(), 4u)
      << "the footer keeps its four pages";

  // Rooms: the list has nothing to search; Enter on a room opens it.
  QTest::keyClick(w, Qt::Key_5, Qt::ControlModifier);
  auto rooms = std::dynamic_pointer_cast<pages::RoomsPage>(app->Navigation().PageByID("rooms"));
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(header.SearchButton()->isHidden());
  pages::RoomCard* first = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (auto* card : rooms->RoomGrid()->viewport()->findChildren<pages::RoomCard*>())
      if (card->isVisible() && card->accessibleName() == "Soggiorno") first = card;
    return first != nullptr && first->accessibleDescription() != "0 devices";
  }));
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Return);
  EXPECT_EQ(header.TitleLabel()->text(), "Nidora 0.2 beta - Soggiorno");
  EXPECT_FALSE(header.SearchButton()->isHidden()) << "a room's cards can be searched";
  ASSERT_FALSE(rooms->RoomDevices().Devices().empty());
  for (const auto& d : rooms->RoomDevices().Devices()) EXPECT_EQ(d.Room, "Soggiorno") << d.Name;
  QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(app->Navigation().CurrentPage(), "rooms");
  EXPECT_EQ(header.TitleLabel()->text(), "Nidora 0.2 beta - Rooms");
  QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");

  // Search on the dashboard.
  QTest::keyClick(w, Qt::Key_4, Qt::ControlModifier);
  auto dashboard = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("dashboard"));
  ASSERT_TRUE(WaitUntil([&] { return dashboard->Devices().size() > 30; }));
  const std::size_t all = dashboard->Devices().size();
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(search.IsOpen());
  EXPECT_TRUE(search.Field()->hasFocus());
  EXPECT_EQ(search.Field()->accessibleName(), "Search devices");
  QTest::keyClicks(search.Field(), "SOGG");
  // Every button of the field has a name for screen readers.
  QToolButton* clear = nullptr;
  for (auto* b : search.Field()->findChildren<QToolButton*>()) {
    EXPECT_FALSE(b->accessibleName().isEmpty());
    if (b->accessibleName() == "Clear search") clear = b;
  }
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->toolTip(), "Clear search");
  std::set<std::string> names;
  for (const auto& d : dashboard->Devices()) names.insert(d.Name);
  EXPECT_EQ(names, (std::set<std::string>{"Soggiorno", "Tapparella Soggiorno", "Temp. Soggiorno", "TV Soggiorno",
                                          "Luci Soggiorno"}));
  EXPECT_EQ(search.Field()->accessibleDescription(), "5 devices match");
  QTest::keyClick(search.Field(), Qt::Key_Down);
  EXPECT_NE(dynamic_cast<widgets::DeviceCard*>(QApplication::focusWidget()), nullptr) << "Down moves into the cards";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(search.IsOpen());
  EXPECT_EQ(dashboard->Devices().size(), all);
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(search.Field(), "umidita");
  EXPECT_EQ(dashboard->Devices().size(), 1u) << "accents aside: Umidità Bagno";
  QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier);
  EXPECT_FALSE(search.IsOpen()) << "a search belongs to its page";
  EXPECT_EQ(dashboard->Devices().size(), all);

  // The order menu; remembered for the page.
  QTest::keyClick(w, Qt::Key_4, Qt::ControlModifier);
  QAction* byName = nullptr;
  for (QAction* a : header.SortMenu()->actions())
    if (a->text() == "Name") byName = a;
  ASSERT_NE(byName, nullptr);
  byName->trigger();
  EXPECT_EQ(dashboard->Order(), models::SortOrder::Name);
  EXPECT_TRUE(byName->isChecked());
  EXPECT_EQ(header.SortButton()->accessibleDescription(), "Name");
  EXPECT_LT(dashboard->Devices().front().Name, dashboard->Devices().back().Name);
  ASSERT_TRUE(tasks::WaitForInOrder(5000));
  app.reset();
  tasks::WaitForBackgroundTasks(5000);
  app = app::Application::New({});
  auto again = app->Navigation().PageByID("dashboard");
  EXPECT_EQ(again->Order(), models::SortOrder::Name);
  EXPECT_EQ(app->Navigation().PageByID("switches")->Order(), models::SortOrder::Server) << "other pages keep the server's order";
}

namespace {

// What a screen reader says of the widget the keyboard is on.
QString focusName() {
  QWidget* f = QApplication::focusWidget();
  if (!f) return QStringLiteral("<nothing>");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f);
  return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

}  // namespace

// The sidebar from the keyboard: Space or Enter on Menu (or a click) moves
// the keyboard into it, on the entry next to Menu; the arrows move among the
// entries, round at the ends; Tab stays within them; Esc closes it and gives
// the keyboard back to Menu; Enter on an entry shows its page with the
// keyboard on the page's first control.
TEST_F(ShellTest, TheSidebarIsAMenuForTheKeyboard) {
  QMainWindow* w = app->Window();
  w->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w; }));
  auto& layout = app->Layout();
  QPushButton* menu = layout.FooterBar().MenuButton();
  const auto inSidebar = [&] {
    QWidget* f = QApplication::focusWidget();
    return f && layout.SidebarMenu().Container()->isAncestorOf(f);
  };

  for (Qt::Key open : {Qt::Key_Space, Qt::Key_Return}) {
    menu->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menu, open);
    ASSERT_TRUE(layout.IsSidebarVisible()) << open;
    EXPECT_TRUE(inSidebar()) << open;
    EXPECT_EQ(focusName(), "Home") << "the entry next to Menu";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(layout.IsSidebarVisible());
    EXPECT_EQ(QApplication::focusWidget(), menu) << "Esc gives the keyboard back to Menu";
  }

  QTest::mouseClick(menu, Qt::LeftButton);
  ASSERT_TRUE(layout.IsSidebarVisible());
  EXPECT_EQ(focusName(), "Home") << "a click opens it with the keyboard inside too";
  const struct {
    Qt::Key key;
    const char* lands;
  } moves[] = {{Qt::Key_Up, "Dashboard"}, {Qt::Key_Up, "Switches"}, {Qt::Key_Down, "Dashboard"},
               {Qt::Key_Down, "Home"},    {Qt::Key_Down, "About"},  {Qt::Key_Up, "Home"},
               {Qt::Key_Home, "About"},   {Qt::Key_End, "Home"},    {Qt::Key_Backtab, "Dashboard"},
               {Qt::Key_Tab, "Home"}};
  for (const auto& m : moves) {
    QTest::keyClick(QApplication::focusWidget(), m.key);
    EXPECT_EQ(focusName(), m.lands) << "after key " << m.key;
  }
  // Tab goes round the entries and never reaches the header, the footer or
  // the cards behind.
  for (int i = 0; i < 25; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(inSidebar()) << "Tab " << i << " went to " << focusName().toStdString();
  }
  // However the keyboard got out (a footer shortcut, which stays usable), it
  // does not reach the cards behind.
  layout.FooterBar().Shortcuts()[0]->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_FALSE(layout.CentralArea()->isAncestorOf(QApplication::focusWidget()))
        << "Tab " << i << " reached " << focusName().toStdString() << " behind the sidebar";
  }

  // A tap on the dimmed page closes it too: the keyboard is back on Menu.
  layout.SidebarMenu().Buttons().back()->setFocus(Qt::TabFocusReason);
  QTest::mouseClick(layout.Backdrop(), Qt::LeftButton, {}, QPoint(600, 200));
  EXPECT_FALSE(layout.IsSidebarVisible());
  EXPECT_EQ(QApplication::focusWidget(), menu);

  // Enter on Settings: the page, the sidebar closed, the keyboard on the
  // page's first control (not a text).
  QTest::keyClick(menu, Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  ASSERT_EQ(focusName(), "Settings");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(app->Navigation().CurrentPage(), "settings");
  EXPECT_FALSE(layout.IsSidebarVisible());
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(app->Navigation().PageByID("settings")->Content()->isAncestorOf(f)) << focusName().toStdString();
  EXPECT_EQ(qobject_cast<QLabel*>(f), nullptr);

  // The same for About, and for the way back home: the first card.
  QTest::keyClick(menu, Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
  ASSERT_EQ(focusName(), "About");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(app->Navigation().CurrentPage(), "about");
  f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(app->Navigation().PageByID("about")->Content()->isAncestorOf(f)) << focusName().toStdString();
  EXPECT_NE(qobject_cast<QAbstractButton*>(f), nullptr) << "the first of the page's links, not " << f->metaObject()->className() << " " << f->objectName().toStdString();
  QTest::keyClick(menu, Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");
  auto home = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("home"));
  ASSERT_TRUE(home && !home->Devices().empty());
  EXPECT_EQ(focusName(), QString::fromStdString(home->Devices().front().Name)) << "the first card";
}

// Settings has the desktop's key for preferences (Ctrl+, where the desktop
// names none); the header's button opens the servers' selector with the
// keyboard on the active server.
TEST_F(ShellTest, SettingsByItsKeyAndTheServersSelectorByTheKeyboard) {
  QMainWindow* w = app->Window();
  w->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w; }));
  const QList<QKeySequence> preferences = QKeySequence::keyBindings(QKeySequence::Preferences);
  const QKeySequence keys = preferences.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : preferences.front();
  QTest::keySequence(w, keys);
  EXPECT_EQ(app->Navigation().CurrentPage(), "settings") << keys.toString().toStdString();
  if (!preferences.isEmpty() && preferences.front() != QKeySequence(Qt::CTRL | Qt::Key_Comma)) {
    app->Navigation().Show("home");
    QTest::keySequence(w, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_NE(app->Navigation().CurrentPage(), "settings") << "the desktop's own key, not another's";
  }
  app->Navigation().Show("home");

  auto& header = app->Layout().HeaderBar();
  ASSERT_TRUE(header.MenuButton()->isVisible()) << "the demo server is listed";
  header.MenuButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(header.MenuButton(), Qt::Key_Space);
  QFrame* popup = header.Popup();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return popup->isVisible(); }));
  // The servers' selector, and nothing else: the demo's one row.
  EXPECT_EQ(popup->findChildren<QLabel*>("providerRow").size(), 1);
  auto* start = qobject_cast<QLabel*>(QApplication::focusWidget());
  ASSERT_NE(start, nullptr) << "the keyboard is in the pop-up";
  EXPECT_EQ(start->objectName(), "providerRow") << "the keyboard starts on the active server";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return header.Popup() == nullptr; })) << "the active server chosen: the pop-up closes";
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");
}

// The window's first focus, and a page's when the keyboard moves to it, is on
// something that acts: the first card, not the header's connection state
// (a label that Tab also reaches).
TEST(Shell, TheFirstFocusIsOnTheFirstCardNotOnAStatus) {
  removeConfig();
  auto app = app::Application::New({});
  // The connection state shows, as with a real server.
  app->Layout().HeaderBar().SetLinkState("Connected", shell::LinkTone::Good, "Domoticz 2025.1");
  app->Window()->resize(1000, 700);
  app->Window()->show();
  app->Window()->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == app->Window(); }));
  auto home = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("home"));
  ASSERT_TRUE(WaitUntil([&] { return home && !home->Devices().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return dynamic_cast<widgets::DeviceCard*>(QApplication::focusWidget()) != nullptr; }))
      << "the first focus is on " << focusName().toStdString() << " "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  EXPECT_EQ(focusName(), QString::fromStdString(home->Devices().front().Name));

  // Ctrl+2 from the cards: the keyboard goes to the switches' first card.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
  ASSERT_EQ(app->Navigation().CurrentPage(), "switches");
  auto switches = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("switches"));
  ASSERT_TRUE(WaitUntil([&] { return !switches->Devices().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return focusName() == QString::fromStdString(switches->Devices().front().Name); }))
      << focusName().toStdString();
  app.reset();
  tasks::WaitForBackgroundTasks(5000);
}
