#pragma once

#include <QKeySequence>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/page.h"

namespace nidora::app {

class Application;

// One page of the program: everything the navigation needs to know of it.
// Registration, the sidebar, the footer's shortcuts and the keyboard all
// read this table; adding a page is adding a row.
struct PageSpec {
  std::string id;
  const char* titleKey;  // the sidebar's entry
  const char* icon;      // a navigation icon key
  int shortcut = 0;      // Ctrl+<digit>; 0: none
  bool footer = false;   // among the footer's shortcuts on device pages
  std::function<std::shared_ptr<pages::Page>(Application&)> make;
  // Besides Ctrl+<digit>: the desktop's own key for such a page (the
  // preferences' key, for settings), or `keysElse` where the desktop has none.
  QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey;
  const char* keysElse = nullptr;
};

// The keys of a row besides Ctrl+<digit>: none for most pages.
QList<QKeySequence> PageKeys(const PageSpec& row);

// The pages in sidebar order; the first is the home page.
const std::vector<PageSpec>& PageTable();

}  // namespace nidora::app
