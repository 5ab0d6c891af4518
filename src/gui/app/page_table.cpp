/*
 * Defines the pages the navigation can reach and the extra keys that open them. The table is built
 * on the first call and then shared by reference, but its rows hold only functions, so no page
 * exists until one is called. Each call makes a new page; Navigator::buildPage keeps the result.
 */
#include "app/page_table.h"

#include "app/application.h"
#include "pages/about_page.h"
#include "pages/device_category_page.h"
#include "pages/energy_page.h"
#include "pages/rooms_page.h"
#include "pages/server_log_page.h"
#include "pages/user_variables_page.h"

namespace nidora::app {

const std::vector<PageSpec>& PageTable() {
  // Row order and digits are independent: dashboard is the second row but has 4, so the footer,
  // sorted by digit, shows home, switches, temperatures, dashboard.
  static const std::vector<PageSpec> table = {
      {"home", "nav.home", "home", 1, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewHomePage(a.store_.get())); }},
      {"dashboard", "nav.dashboard", "dashboard", 4, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewDashboardPage(a.store_.get())); }},
      {"switches", "nav.switches", "switch", 2, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewSwitchesPage(a.store_.get())); }},
      {"temperatures", "nav.temperatures", "temp", 3, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewTemperaturesPage(a.store_.get())); }},
      {"rooms", "nav.rooms", "rooms", 5, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewRoomsPage(a.store_.get())); }},
      {"scenes", "nav.scenes", "scenes", 6, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewScenesPage(a.store_.get())); }},
      {"utility", "nav.utility", "utility", 7, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewUtilityPage(a.store_.get())); }},
      {"energy", "nav.energy", "energy", 9, false,
       [](Application& a) {
         // Dereferences `config_` and `storage_`, so both must exist before this page is first
         // built, which ShowDevice can cause while searching the rows for a device.
         return std::shared_ptr<pages::Page>(pages::NewEnergyPage(a.store_.get(), pages::PicksIn(*a.config_, *a.storage_)));
       }},
      {"user_variables", "nav.user_variables", "variables", 0, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewUserVariablesPage(a.store_.get())); }},
      {"server_log", "nav.server_log", "log", 0, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewServerLogPage(a.store_.get())); }},
      {"weather", "nav.weather", "weather", 8, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewWeatherPage(a.store_.get())); }},
      {"settings", "nav.settings", "settings", 0, false, [](Application& a) { return a.makeSettingsPage(); },
       QKeySequence::Preferences, "Ctrl+,"},
      {"about", "nav.about", "about", 0, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewAboutPage(a.platform_->IsMobile())); }},
  };
  return table;
}

QList<QKeySequence> PageKeys(const PageSpec& row) {
  QList<QKeySequence> keys;
  if (row.standardKey != QKeySequence::UnknownKey) keys = QKeySequence::keyBindings(row.standardKey);
  // The fallback counts only when the desktop binds nothing to the standard key: settings then
  // gets "Ctrl+,", parsed as portable text so that the interface language does not matter. A row
  // with neither key returns an empty list.
  if (keys.isEmpty() && row.keysElse) keys.push_back(QKeySequence(QString::fromLatin1(row.keysElse), QKeySequence::PortableText));
  return keys;
}

}  // namespace nidora::app
