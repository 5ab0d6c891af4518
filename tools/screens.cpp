// Opens the program on a page, optionally with a dialog or a toggle in
// progress, for screenshots:
//   nidora_screens <page> [alarm|history|toggle|update|update-short|controls=<device name>] [large|normal]
//   nidora_screens settings form             the server form, a plain-HTTP remote address
//   nidora_screens settings form-tls=<port>  the form after a test of an HTTPS server at 127.0.0.1:<port>
//   nidora_screens <page> errors|sidebar   the error dialog (two entries) or the open sidebar
//   nidora_screens settings general        the general tab, scrolled to its end
//   nidora_screens rooms room=<name>        a room's page
//   nidora_screens <page> search=<text>     the search field with that text
//   nidora_screens <page> sort              the order menu open
//   nidora_screens <page> history=<name>[,week|month|year][,compare][,png]
//                                           the history (a sensor's chart) of that device; png:
//                                           exported to chart.png and chart.csv in the current folder
//   nidora_screens energy month|year[,previous]|meters   the energy page's month or year, or its meters
// A fourth argument, "dark" or "light", switches to that theme once the page
// is shown, as Settings does. NIDORA_SCREENS_WIDTH=<pixels> sets the window's
// width first.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include "app/application.h"
#include "app/metadata.h"
#include "modules/modules.h"
#include "widgets/alarm_dialog.h"
#include "widgets/chart_dialog.h"
#include "widgets/device_card.h"
#include "widgets/history_dialog.h"
#include "widgets/timing.h"
#include "widgets/update_dialog.h"
#include "widgets/wrapping_grid.h"
#include "pages/device_category_page.h"
#include "pages/energy_page.h"
#include "pages/rooms_page.h"
#include "pages/settings_page.h"
#include "shell/search_bar.h"

using namespace nidora;

int main(int argc, char** argv) {
  const std::string page = argc > 1 ? argv[1] : "home";
  const std::string action = argc > 2 ? argv[2] : "";
  const std::string size = argc > 3 ? argv[3] : "";
  const std::string switchTo = argc > 4 ? argv[4] : "";
  modules::SetDir(QStringLiteral(NIDORA_MODULE_DIR));
  app::RegisterMetadata(app::ProgramMetadata({}));
  auto application = app::Application::New({});
  if (!size.empty()) application->Navigation().ApplyCardSize(size);
  // NIDORA_SCREENS_WIDTH: the window's width (a narrow window, 420).
  if (const int width = qEnvironmentVariableIntValue("NIDORA_SCREENS_WIDTH"); width > 0)
    QTimer::singleShot(300, [&, width] { application->Window()->resize(width, application->Window()->height()); });
  application->Navigation().Show(page);
  widgets::SetReadBackDelay(std::chrono::seconds(30));  // keep a toggle visibly pending
  if (!switchTo.empty()) QTimer::singleShot(500, [&] { application->Desktop().ApplyTheme(switchTo); });
  QTimer::singleShot(800, [&] {
    if (action == "errors") {
      application->ErrLog().Add("errore HTTP 500 da Domoticz");
      application->ErrLog().Add("server non raggiungibile: connessione rifiutata");
      application->Layout().FooterBar().showErrorDialog();
      return;
    }
    if (action == "general") {
      // The general tab, scrolled to its end (the Desktop part).
      auto settings = std::dynamic_pointer_cast<pages::SettingsPage>(application->Navigation().PageByID("settings"));
      if (!settings) return;
      settings->Tabs()->setCurrentIndex(1);
      QTimer::singleShot(300, [settings] {
        for (auto* area : settings->Tabs()->currentWidget()->findChildren<QScrollArea*>())
          area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      });
      return;
    }
    if (action == "sidebar") {
      application->Layout().toggleSidebar();
      return;
    }
    if (action.starts_with("room=")) {
      // Once the rooms are read: the room of that name.
      auto rooms = std::dynamic_pointer_cast<pages::RoomsPage>(application->Navigation().PageByID("rooms"));
      if (!rooms) return;
      const std::string name = action.substr(5);
      QTimer::singleShot(700, [rooms, name] {
        for (const auto& r : rooms->RoomDevices().Store().Rooms())
          if (r.Name == name) rooms->OpenRoom(r.ID);
      });
      return;
    }
    if (action.starts_with("search=")) {
      application->Layout().Search().Open();
      application->Layout().Search().Field()->setText(QString::fromStdString(action.substr(7)));
      return;
    }
    if (action == "sort") {
      QPushButton* button = application->Layout().HeaderBar().SortButton();
      button->showMenu();  // blocks in the menu's own loop until it closes
      return;
    }
    if (action == "update" || action == "update-short") {
      update::Info info{true, "0.3", "2026-12-01", ""};
      if (action == "update")
        info.Changelog =
            "• Cards for every kind of device\n• Dimmer, colour and blind controls\n• Sign-in on plain HTTP\n"
            "• Live updates over the server's websocket\n• Faster start-up";
      widgets::ShowUpdateDialog(info, application->Window());
      return;
    }
    if (action == "form" || action.starts_with("form-tls=")) {
      auto settings = std::dynamic_pointer_cast<pages::SettingsPage>(application->Navigation().PageByID("settings"));
      if (!settings) return;
      pages::ServerForm* form = settings->Servers().ShowForm(std::nullopt);
      if (!form) return;
      form->username->setText("admin");
      form->password->setText("secret");
      if (action == "form") {
        form->host->setText("192.168.1.10");
        form->remote->setChecked(true);
        form->remoteHost->setText("home.example.org");
        form->remotePort->setText("8080");
        form->remoteSSL->setChecked(false);
      } else {
        form->host->setText("127.0.0.1");
        form->ssl->setChecked(true);
        form->port->setText(QString::fromStdString(action.substr(9)));
        form->TestConnection();
      }
      return;
    }
    if (auto energy = std::dynamic_pointer_cast<pages::EnergyPage>(application->Navigation().PageByID(page))) {
      // The energy page: "month" or "year" (after a comma "previous"), or the
      // meters dialog ("meters").
      if (action.starts_with("month")) energy->SetPeriodKind(energy::PeriodKind::Month);
      if (action.starts_with("year")) energy->SetPeriodKind(energy::PeriodKind::Year);
      if (action.find("previous") != std::string::npos) energy->Step(-1);
      if (action == "meters") energy->OpenMeterPicker();
      return;
    }
    auto dp = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(application->Navigation().PageByID(page));
    if (!dp) return;
    auto cards = dp->Grid()->viewport()->findChildren<widgets::DeviceCard*>();
    auto find = [&](const std::string& id) -> widgets::DeviceCard* {
      for (auto* c : cards)
        if (c->isVisible() && c->GetDevice().ID == id) return c;
      return nullptr;
    };
    if (action == "alarm") {
      if (auto* c = find("panel1")) c->Tapped(QPointF(c->width() / 2.0, c->height() / 2.0));
    } else if (action == "history") {
      if (auto* c = find("l1")) c->Tapped(QPointF(c->width() - 8, c->height() - 8));
    } else if (action.starts_with("history=")) {
      // The history (a sensor's chart) of the device of that name; after a
      // comma, "month"/"week"/"year" and "compare" (the first sensor offered).
      const std::string asked = action.substr(8);
      const std::size_t comma = asked.find(',');
      const std::string name = asked.substr(0, comma);
      const std::string extra = comma == std::string::npos ? "" : asked.substr(comma + 1);
      for (auto* c : cards)
        if (c->isVisible() && c->GetDevice().Name == name) c->Tapped(QPointF(c->width() - 8, c->height() - 8));
      QTimer::singleShot(600, [window = application->Window(), extra] {
        auto dialogs = window->findChildren<widgets::ChartDialog*>();
        if (dialogs.isEmpty()) return;
        widgets::ChartDialog* d = dialogs.back();
        if (extra.find("week") != std::string::npos) d->SetRange(models::GraphRange::Week);
        if (extra.find("month") != std::string::npos) d->SetRange(models::GraphRange::Month);
        if (extra.find("year") != std::string::npos) d->SetRange(models::GraphRange::Year);
        if (extra.find("compare") != std::string::npos)
          if (auto* b = d->findChild<QPushButton*>("chartCompare"); b && b->menu() && !b->menu()->actions().isEmpty())
            b->menu()->actions().front()->trigger();
        // "png": the chart exported as chart.png (and its data as chart.csv)
        // into the current folder once drawn.
        if (extra.find("png") != std::string::npos)
          QTimer::singleShot(1500, d, [d] {
            d->ExportPNG(QStringLiteral("chart.png"));
            d->ExportCSV(QStringLiteral("chart.csv"));
          });
      });
    } else if (action.starts_with("controls=")) {
      const std::string name = action.substr(9);
      const auto& list = dp->Devices();
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].Name == name) dp->Grid()->EnsureVisible(static_cast<int>(i));
      dp->Grid()->Refresh();
      for (auto* c : dp->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
        if (c->isVisible() && c->GetDevice().Name == name) {
          QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), c->mapToGlobal(QPoint(10, 10)));
          QCoreApplication::sendEvent(c, &menu);
        }
    } else if (action == "toggle") {
      if (auto* c = find("l1")) c->Tapped(QPointF(c->width() / 2.0, c->height() / 2.0));
    }
  });
  return application->Run();
}
