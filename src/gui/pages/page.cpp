#include "pages/page.h"


#include "base/diag.h"

namespace nidora::pages {

BasePage::BasePage(std::string title, QWidget* content, std::vector<FooterAction> footerActions, PageKind kind)
    : title_(std::move(title)), content_(content), footerActions_(std::move(footerActions)), kind_(kind) {}

BasePage::~BasePage() {
  // The content belongs to the page: it goes with it, also out of a window
  // that shows it (and not twice when the window went first).
  delete content_.data();
}

void BasePage::Refresh() { base::Diag("Refresh chiamato per pagina: " + title_); }

std::shared_ptr<BasePage> NewBasePageWithActions(std::string title, QWidget* content,
                                                 std::vector<FooterAction> footerActions, PageKind kind) {
  return std::make_shared<BasePage>(std::move(title), content, std::move(footerActions), kind);
}

}  // namespace nidora::pages
