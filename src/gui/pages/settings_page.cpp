/*
 * Hands the base class a QTabWidget as its content and fills it with the server list first and the
 * general settings second. Showing the page refreshes the server list.
 */
#include "pages/settings_page.h"

#include <QTabWidget>

#include "i18n/i18n.h"
#include "pages/settings_parts.h"

namespace nidora::pages {

namespace config = backend::config;
using settings::T;

SettingsPage::SettingsPage(config::ConfigStore& store, QWidget* window)
    : BasePage(i18n::T("page.settings.title"), new QTabWidget(), {}, PageKindDefault) {
  // The cast holds because the initializer above made the content a QTabWidget.
  tabs_ = static_cast<QTabWidget*>(Content());
  tabs_->setObjectName(QStringLiteral("settingsTabs"));
  tabs_->setTabPosition(QTabWidget::North);
  servers_ = new ServerList(store, window);
  tabs_->addTab(servers_, T("settings.backend.section"));
  general_ = new GeneralSettings(store, window);
  tabs_->addTab(general_, T("settings.general.section"));
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::OnShow() { servers_->Refresh(); }

std::shared_ptr<SettingsPage> NewSettingsPage(config::ConfigStore& store, QWidget* window,
                                              backend::ConnectionTester tester) {
  auto page = std::make_shared<SettingsPage>(store, window);
  // The constructor takes no tester; it is handed to the server list here, before anyone gets the
  // page.
  page->Servers().SetConnectionTester(std::move(tester));
  return page;
}

}  // namespace nidora::pages
