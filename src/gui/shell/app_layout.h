#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/footer.h"
#include "shell/header.h"
#include "shell/sidebar.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace nidora::shell {

class SearchBar;

// The window shell: header on top, footer at the bottom, the shown page's
// content between them, and the sidebar sliding over the central area from
// the left above a dimming backdrop (header and footer stay usable).
// Between the header and the page, a banner tells what is wrong with the
// connection and offers the next step.
// Object names: "mainLayout", "centralArea", "sidebarOverlay", "backdrop",
// "connectionBanner", "bannerText", "bannerButton".
class AppLayout {
 public:
  explicit AppLayout(QWidget* window);
  ~AppLayout();

  // Sets the shell as the window's content.
  void Build(const std::function<void(QWidget*)>& setContent);
  QWidget* MainLayout() const { return mainLayout_; }

  // Opening the sidebar moves the keyboard into it (while it is open, what
  // lies behind it takes no focus); closing it gives the keyboard back to
  // the menu button, or to where `FocusAfterSidebar` says.
  void toggleSidebar();
  bool IsSidebarVisible() const { return sidebarVisible_; }
  void CloseSidebar();
  // Where the keyboard goes when the open sidebar next closes (a chosen
  // entry's page), in place of the menu button.
  void FocusAfterSidebar(std::function<void()> focus) { focusAfterSidebar_ = std::move(focus); }
  void Rebuild();
  void SetContent(QWidget* content);

  void SetHeaderTitle(const std::string& title) { header_->SetPageTitle(title); }
  void SetFooterPageKind(PageKind kind) { footer_->SetPageKind(kind); }
  void SetFooterRefreshCallback(std::function<void()> fn) { footer_->SetRefreshCallback(std::move(fn)); }
  void SetFooterErrorLog(std::shared_ptr<errorlog::ErrorLog> log) { footer_->SetErrorLog(std::move(log)); }
  void SetFooterPageLinks(std::vector<PageLink> links) { footer_->SetPageLinks(std::move(links)); }
  void SetFooterNavigateFunc(std::function<void(const std::string&)> fn) { footer_->SetNavigateFunc(std::move(fn)); }
  void SetMenuItems(std::vector<MenuItem> items) { sidebar_->SetMenuItems(std::move(items)); }
  void UpdateFooterActions(const std::vector<Action>& actions) { footer_->UpdateActions(actions); }
  void SetHeaderProviderInfo(const std::string& label, std::vector<ProviderEntry> entries,
                             std::function<void(const std::string&)> onProviderSwitch) {
    header_->SetProviderInfo(label, std::move(entries), std::move(onProviderSwitch));
  }

  // The banner with `text` and, when `actionLabel` is not empty, a button
  // that runs `action`.
  void ShowBanner(const std::string& text, const std::string& actionLabel, std::function<void()> action);
  void HideBanner();
  // A short message over the bottom of the page, gone after a few seconds
  // (and read out by screen readers).
  void ShowNotice(const std::string& text);
  QLabel* Notice() const { return notice_; }
  QFrame* Banner() const { return banner_; }
  QLabel* BannerText() const { return bannerText_; }
  QPushButton* BannerButton() const { return bannerButton_; }

  Header& HeaderBar() const { return *header_; }
  SearchBar& Search() const { return *searchBar_; }
  // What the header's search button and the search bar name as searched.
  void SetSearchWords(const std::string& keys);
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
  QFrame* banner_;
  SearchBar* searchBar_;
  QLabel* bannerText_;
  QPushButton* bannerButton_;
  std::function<void()> bannerAction_;
  QLabel* notice_;
  QTimer* noticeTimer_;
  bool sidebarVisible_ = false;
  std::function<void()> focusAfterSidebar_;
};

}  // namespace nidora::shell
