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
// the item and closes the panel. From the keyboard the panel is a menu: Up
// and Down (Home, End) move among the entries, round at the ends, Enter or
// Space chooses one, and Tab stays within them while the panel is open (Esc
// closes it, by the window's shortcut). Object names: "sidebar",
// "sidebarButton".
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
  // Moves the keyboard to the lowest entry, the one next to the menu button.
  void FocusFirstEntry();
  // Whether the keyboard is on one of the entries.
  bool HasFocus() const;

 private:
  void buttonsChanged();
  void rebuildMenuButtons();
  // The keys of the menu on an entry; true when the key was taken.
  bool entryKey(QWidget* entry, int key);

  QWidget* outer_;
  QWidget* panel_;
  QVBoxLayout* menuBox_;
  std::vector<MenuItem> menuItems_;
  std::function<void()> toggleCallback_;
  bool buttonsDue_ = true;  // the items or the callback changed since the buttons were made
};

}  // namespace nidora::shell
