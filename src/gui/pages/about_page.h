#pragma once

#include <memory>

#include "pages/page.h"
#include "widgets/update_dialog.h"

namespace nidora::pages {

// The about page: what the program is, what it can do, the disclaimer and
// the ways to reach the project. Its links are looked up in the catalogue
// when pressed, so they follow a language change made since start.
class AboutPage : public BasePage {
 public:
  AboutPage(bool mobile, widgets::OpenUrlFn open);
};

// `mobile`: the contact buttons stand one above the other.
std::shared_ptr<AboutPage> NewAboutPage(bool mobile, widgets::OpenUrlFn open = widgets::SystemUrlOpener());

}  // namespace nidora::pages
