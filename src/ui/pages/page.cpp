#include "ui/pages/page.h"

#include <QPointer>
#include <QWidget>

#include "base/diag.h"

namespace nidora::ui::pages {

BasePage::BasePage(std::string title, QWidget* content, std::vector<FooterAction> footerActions, PageKind kind)
    : title_(std::move(title)), content_(content), footerActions_(std::move(footerActions)), kind_(kind) {}

BasePage::~BasePage() {
  // The content belongs to the page; a window that shows it reparents it and
  // then deletes it itself.
  if (content_ != nullptr && content_->parent() == nullptr) delete content_;
}

void BasePage::Refresh() { base::Diag("Refresh chiamato per pagina: " + title_); }

std::shared_ptr<BasePage> NewBasePageWithActions(std::string title, QWidget* content,
                                                 std::vector<FooterAction> footerActions, PageKind kind) {
  return std::make_shared<BasePage>(std::move(title), content, std::move(footerActions), kind);
}

}  // namespace nidora::ui::pages
