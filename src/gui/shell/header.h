#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "models/device_order.h"

class QActionGroup;
class QLabel;
class QMenu;
class QPushButton;

namespace nidora::shell {

// One row of the provider selector.
struct ProviderEntry {
  std::string ID;
  std::string Name;
  bool IsActive = false;
};

// How the connection state reads: its colour in the header.
enum class LinkTone { Good, Busy, Bad };

// The top bar: "Nidora 0.2 beta - <page>" on the left; on the right the
// active provider's name, its connection state and a button that opens the
// list of servers, from which a choice goes to `onProviderSwitch`. In the pop-up the keyboard starts on the active
// server; Up and Down move among the rows, Enter or Space chooses. Object
// names: "header", "appTitle", "providerLabel", "linkState",
// "providerButton", "providerPopup", "providerRow".
class Header {
 public:
  explicit Header(QWidget* window);

  QWidget* Container() const { return container_; }
  void SetPageTitle(const std::string& title);
  void SetProviderInfo(const std::string& label, std::vector<ProviderEntry> entries,
                       std::function<void(const std::string&)> onProviderSwitch);
  // The connection state beside the server's name (hidden when `text` is
  // empty); `detail` is its tooltip and accessible description.
  void SetLinkState(const std::string& text, LinkTone tone, const std::string& detail);
  // Opens the selector below its button (does nothing without servers).
  void showProviderPopup();

  // The search and order buttons, shown on pages whose cards can be
  // searched or ordered; `order` is the shown page's.
  void SetPageTools(bool searchable, bool sortable, models::SortOrder order);
  // What the search button searches: catalogue keys `<keys>.name` ("search":
  // devices).
  void SetSearchWords(const std::string& keys);
  void SetOnSearch(std::function<void()> fn) { onSearch_ = std::move(fn); }
  void SetOnOrderChosen(std::function<void(models::SortOrder)> fn) { onOrder_ = std::move(fn); }
  QPushButton* SearchButton() const { return searchButton_; }
  QPushButton* SortButton() const { return sortButton_; }
  QMenu* SortMenu() const { return sortMenu_; }

  QLabel* TitleLabel() const { return title_; }
  QLabel* ProviderLabel() const { return provider_; }
  QLabel* LinkLabel() const { return link_; }
  QPushButton* MenuButton() const { return menuButton_; }
  QFrame* Popup() const { return popup_; }

 private:
  QPointer<QWidget> window_;
  QWidget* container_;
  QLabel* title_;
  QLabel* provider_;
  QLabel* link_;
  QPushButton* menuButton_;
  QPushButton* searchButton_;
  QPushButton* sortButton_;
  QMenu* sortMenu_;
  QActionGroup* sortChoices_;
  std::function<void()> onSearch_;
  std::function<void(models::SortOrder)> onOrder_;
  QPointer<QFrame> popup_;
  std::string currentPageTitle_;
  std::vector<ProviderEntry> providers_;
  std::function<void(const std::string&)> onProviderSwitch_;
};

// The header label for a page title.
std::string HeaderTitle(const std::string& pageTitle);

}  // namespace nidora::shell
