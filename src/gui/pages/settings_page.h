#pragma once

#include <memory>

#include "backend/config/config_store.h"
#include "backend/connection_check.h"
#include "pages/general_settings.h"
#include "pages/page.h"
#include "pages/server_form.h"
#include "pages/server_list.h"

class QTabWidget;

namespace nidora::pages {

// The settings page: the servers (ServerList: list, add, edit, delete,
// connection test) and the general settings (GeneralSettings: interval,
// language, theme, card size, update check, the desktop), each a tab. Every
// change goes through the configuration store, so the header, the pages and
// the provider set see it without reading the file again.
class SettingsPage : public BasePage {
 public:
  SettingsPage(backend::config::ConfigStore& store, QWidget* window);
  ~SettingsPage() override;

  // The server list as the configuration holds it now.
  void OnShow() override;

  QTabWidget* Tabs() const { return tabs_; }
  ServerList& Servers() const { return *servers_; }
  GeneralSettings& General() const { return *general_; }

 private:
  QTabWidget* tabs_ = nullptr;
  ServerList* servers_ = nullptr;       // owned by tabs_
  GeneralSettings* general_ = nullptr;  // owned by tabs_
};

// `tester`: the connection test of the server forms.
std::shared_ptr<SettingsPage> NewSettingsPage(backend::config::ConfigStore& store, QWidget* window,
                                              backend::ConnectionTester tester);

}  // namespace nidora::pages
