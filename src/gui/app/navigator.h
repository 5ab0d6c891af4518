#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "models/device_order.h"
#include "pages/page.h"

class QAction;
class QMainWindow;

namespace nidora::backend::config {
class ConfigStore;
}
namespace nidora::shell {
class AppLayout;
}

namespace nidora::app {

class Application;
struct PageSpec;

// One entry of the navigation menu.
struct MenuItem {
  std::string Label;
  std::string Icon;
  std::function<void()> OnTapped;
};

// Navigation among the pages of the page table (one row per page): the
// pages, each built when first needed and kept, the one shown in the
// window's shell, the sidebar's entries and the footer's shortcuts, the
// search field and the order menu acting on the shown page, the keyboard
// (one action and shortcut per page, F5, Esc, Ctrl+F) and the back key, and
// the card size the pages lay their cards out in. UI thread.
class Navigator : public QObject {
  Q_OBJECT

 public:
  // The rows of the page table build their pages from `app`'s parts; the
  // back key on the home page and the card size of a first start are the
  // platform's (`app.Host()`).
  Navigator(Application& app, QMainWindow& window, shell::AppLayout& layout, backend::config::ConfigStore& config,
            QObject* lifetime);
  ~Navigator() override;

  // The footer's shortcuts, and the card size (chosen for the device at the
  // first start).
  void RegisterPages();
  // The sidebar's entries, one per page.
  void RegisterSidebarNavigation();
  // The back key (Alt+Left on the keyboard) and the keyboard's shortcuts.
  void SetupBackKey();
  void SetupKeyboard();

  // Shows the page registered under `id`.
  void Show(const std::string& id);
  // The page of `id` (built now if it was not yet); nullptr for an id of no page.
  std::shared_ptr<pages::Page> PageByID(const std::string& id);
  // Whether the page of `id` has been built (pages are built when first needed).
  bool PageBuilt(const std::string& id) const { return pages_.count(id) != 0; }
  const std::string& CurrentPage() const { return currentPage_; }
  // The keyboard moves to the shown page's first control (its first card),
  // or to the menu button when the page has none.
  void FocusShownPage();
  // The shown page reads its devices anew.
  void RefreshShown();
  // A page that shows device `id`, its card focused: the shown page when it
  // holds the device, else the first that does.
  void ShowDevice(const std::string& id);
  const std::vector<MenuItem>& MenuItems() const { return menuItems_; }
  // One action per page of the table (its shortcut included), in table order.
  const std::vector<QAction*>& PageActions() const { return pageActions_; }

  // Sets the card size from "large" or anything else, and lays the grids out
  // again. Any thread.
  void ApplyCardSize(const std::string& size);
  // "normal" on phones, "large" elsewhere.
  std::string DefaultCardSize() const;

 signals:
  // The page `id` is shown now.
  void pageShown(const std::string& id);

 private:
  // Builds the page of a table row and keeps it.
  std::shared_ptr<pages::Page> buildPage(const PageSpec& row);
  std::shared_ptr<pages::Page> currentPage() const;
  // The search field and the order menu act on the shown page.
  void setupSearch();
  void openSearch();
  void updatePageTools();
  void choosePageOrder(models::SortOrder order);

  Application& app_;
  QMainWindow* window_;
  shell::AppLayout* layout_;
  backend::config::ConfigStore* config_;
  QObject* lifetime_;
  std::vector<MenuItem> menuItems_;
  std::vector<QAction*> pageActions_;
  // The pages built so far: a page is built the first time it is shown or
  // asked for, not at start.
  std::map<std::string, std::shared_ptr<pages::Page>> pages_;
  std::string currentPage_;
};

}  // namespace nidora::app
