#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/footer.h"
#include "shell/header.h"
#include "shell/sidebar.h"

class QStackedWidget;

namespace nidora::shell {

// The window shell: header on top, footer at the bottom, the shown page's
// content between them, and the sidebar sliding over the central area from
// the left above a dimming backdrop (header and footer stay usable).
// Object names: "mainLayout", "centralArea", "sidebarOverlay", "backdrop".
class AppLayout {
 public:
  explicit AppLayout(QWidget* window);
  ~AppLayout();

  // Sets the shell as the window's content.
  void Build(const std::function<void(QWidget*)>& setContent);
  QWidget* MainLayout() const { return mainLayout_; }

  void toggleSidebar();
  bool IsSidebarVisible() const { return sidebarVisible_; }
  void CloseSidebar();
  void Rebuild();
  void SetContent(QWidget* content);

  void SetHeaderTitle(const std::string& title) { header_->SetPageTitle(title); }
  void SetFooterPageKind(PageKind kind) { footer_->SetPageKind(kind); }
  void SetFooterRefreshCallback(std::function<void()> fn) { footer_->SetRefreshCallback(std::move(fn)); }
  void SetFooterErrorLog(std::shared_ptr<errorlog::ErrorLog> log) { footer_->SetErrorLog(std::move(log)); }
  void SetFooterNavigateFunc(std::function<void(const std::string&)> fn) { footer_->SetNavigateFunc(std::move(fn)); }
  void SetMenuItems(std::vector<MenuItem> items) { sidebar_->SetMenuItems(std::move(items)); }
  void UpdateFooterActions(const std::vector<Action>& actions) { footer_->UpdateActions(actions); }
  void SetHeaderProviderInfo(const std::string& label, std::vector<ProviderEntry> entries,
                             std::function<void(const std::string&)> onProviderSwitch) {
    header_->SetProviderInfo(label, std::move(entries), std::move(onProviderSwitch));
  }

  Header& HeaderBar() const { return *header_; }
  Footer& FooterBar() const { return *footer_; }
  Sidebar& SidebarMenu() const { return *sidebar_; }
  QWidget* Overlay() const { return overlay_; }
  QWidget* Backdrop() const { return backdrop_; }
  QStackedWidget* CentralArea() const { return central_; }

 private:
  QWidget* window_;
  std::unique_ptr<Sidebar> sidebar_;
  std::unique_ptr<Footer> footer_;
  std::unique_ptr<Header> header_;
  QStackedWidget* central_;
  QWidget* overlay_;
  QWidget* backdrop_;
  QWidget* mainLayout_;
  bool sidebarVisible_ = false;
};

}  // namespace nidora::shell
