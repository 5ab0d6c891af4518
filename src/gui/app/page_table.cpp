#include "app/page_table.h"

#include "app/application.h"
#include "pages/about_page.h"
#include "pages/device_category_page.h"

namespace nidora::app {

const std::vector<PageSpec>& PageTable() {
  static const std::vector<PageSpec> table = {
      {"home", "nav.home", "home", 1, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewHomePage(a.store_.get())); }},
      {"dashboard", "nav.dashboard", "dashboard", 4, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewDashboardPage(a.store_.get())); }},
      {"switches", "nav.switches", "switch", 2, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewSwitchesPage(a.store_.get())); }},
      {"temperatures", "nav.temperatures", "temp", 3, true,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewTemperaturesPage(a.store_.get())); }},
      {"settings", "nav.settings", "settings", 0, false, [](Application& a) { return a.makeSettingsPage(); }},
      {"about", "nav.about", "about", 0, false,
       [](Application& a) { return std::shared_ptr<pages::Page>(pages::NewAboutPage(a.platform_->IsMobile())); }},
  };
  return table;
}

}  // namespace nidora::app
