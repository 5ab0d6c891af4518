#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace nidora::shell {

// One entry of the navigation menu.
struct MenuItem {
  std::string Label;
  std::string Icon;  // an icon key (see resolveIcon)
  std::function<void()> OnTapped;
};

// The navigation panel that slides over the central area: one button per
// page, anchored at the bottom (the first item lowest, right above the
// footer's menu button), a soft shadow along its right edge. A choice runs
// the item and closes the panel. Object names: "sidebar", "sidebarButton".
class Sidebar {
 public:
  Sidebar();

  QWidget* Container() const { return outer_; }
  void SetToggleCallback(std::function<void()> callback);
  void SetMenuItems(std::vector<MenuItem> items);
  // The entry buttons, top to bottom.
  std::vector<QWidget*> Buttons();
  // Makes the entry buttons of the items set since they were last made.
  // The panel is hidden at start: they are made when it is first shown.
  void PrepareButtons();

 private:
  void buttonsChanged();
  void rebuildMenuButtons();

  QWidget* outer_;
  QWidget* panel_;
  QVBoxLayout* menuBox_;
  std::vector<MenuItem> menuItems_;
  std::function<void()> toggleCallback_;
  bool buttonsDue_ = true;  // the items or the callback changed since the buttons were made
};

}  // namespace nidora::shell
