#include "app/navigator.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QShortcut>
#include <algorithm>
#include <utility>

#include "app/application.h"
#include "app/page_table.h"
#include "backend/config/config_store.h"
#include "base/diag.h"
#include "i18n/i18n.h"
#include "shell/app_layout.h"
#include "shell/footer.h"
#include "shell/search_bar.h"
#include "tasks/tasks.h"
#include "pages/device_category_page.h"
#include "widgets/widgets.h"

namespace nidora::app {

using base::Diag;
namespace config = backend::config;

Navigator::Navigator(Application& app, QMainWindow& window, shell::AppLayout& layout, config::ConfigStore& config,
                     QObject* lifetime)
    : app_(app), window_(&window), layout_(&layout), config_(&config), lifetime_(lifetime) {}

Navigator::~Navigator() = default;

void Navigator::RegisterPages() {
  // The footer's shortcuts follow the keyboard's order (Ctrl+1…). The pages
  // themselves are built when first shown: only the first one before the
  // first frame.
  std::vector<std::pair<int, shell::PageLink>> footer;
  for (const PageSpec& row : PageTable())
    if (row.footer) footer.push_back({row.shortcut, {row.id, row.icon, i18n::T(row.titleKey)}});
  std::stable_sort(footer.begin(), footer.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<shell::PageLink> links;
  for (auto& [shortcut, link] : footer) links.push_back(std::move(link));
  layout_->SetFooterPageLinks(std::move(links));

  // Card size: chosen for the device at the first start and kept in the file.
  if (config_->LoadError()) return;
  std::string size = config_->Current().CardSize;
  if (size.empty()) {
    size = DefaultCardSize();
    tasks::RunInOrder([config = config_, size] {
      if (auto r = config->Update([&](config::AppConfig& c) { c.CardSize = size; }); !r)
        Diag("WARN: impossibile salvare la card size iniziale: " + r.error().Message());
    });
  }
  ApplyCardSize(size);
}

std::string Navigator::DefaultCardSize() const { return app_.Host().IsMobile() ? "normal" : "large"; }

void Navigator::ApplyCardSize(const std::string& size) {
  config::AppConfig probe;
  probe.CardSize = size;
  pages::SetGlobalCardSize(static_cast<float>(probe.GetCardSizeDp()));
  tasks::PostTo(lifetime_, [this] {
    for (const auto& [id, page] : pages_) page->OnCardSizeChanged();
  });
}

void Navigator::RegisterSidebarNavigation() {
  menuItems_.clear();
  for (const PageSpec& row : PageTable())
    menuItems_.push_back(MenuItem{i18n::T(row.titleKey), row.icon, [this, id = row.id] {
      Show(id);
      // The sidebar closes after the choice: the keyboard goes into the page.
      layout_->FocusAfterSidebar([this] { FocusShownPage(); });
    }});
  std::vector<shell::MenuItem> items;
  for (const auto& m : menuItems_) items.push_back({m.Label, m.Icon, m.OnTapped});
  if (layout_) layout_->SetMenuItems(std::move(items));
}

void Navigator::Show(const std::string& id) {
  Diag("Tentativo di aprire pagina: " + id);
  const auto page = PageByID(id);
  if (!page) {
    Diag("ERRORE: Pagina non trovata: " + id);
    return;
  }
  Diag("Pagina trovata: " + id);
  // A search belongs to the page it narrowed.
  if (layout_->Search().IsOpen()) layout_->Search().Close();
  if (!currentPage_.empty()) {
    if (auto current = pages_.find(currentPage_); current != pages_.end()) current->second->OnHide();
  }
  // The keyboard was on the page that goes (or nowhere yet, at start): it
  // goes into the new one.
  QWidget* focus = QApplication::focusWidget();
  const bool focusFollows =
      !layout_->IsSidebarVisible() && (focus == nullptr || layout_->CentralArea()->isAncestorOf(focus));
  layout_->SetContent(page->Content());
  layout_->SetHeaderTitle(page->GetPageTitle());
  const bool devices = page->Kind() == pages::PageKindDevices;
  layout_->SetFooterPageKind(devices ? shell::PageKind::Devices : shell::PageKind::Default);
  // A page's own actions take the shortcuts' place (none on device pages).
  std::vector<shell::Action> actions;
  for (const pages::FooterAction& fa : page->GetFooterActions()) actions.push_back({fa.Label, fa.Icon, fa.OnTapped});
  layout_->UpdateFooterActions(actions);
  if (devices) layout_->SetFooterRefreshCallback([page] { page->Refresh(); });
  else layout_->SetFooterRefreshCallback(nullptr);
  page->OnShow();
  currentPage_ = id;
  updatePageTools();
  if (focusFollows) FocusShownPage();
  emit pageShown(id);
}

std::shared_ptr<pages::Page> Navigator::currentPage() const {
  auto it = pages_.find(currentPage_);
  return it == pages_.end() ? nullptr : it->second;
}

void Navigator::updatePageTools() {
  auto page = currentPage();
  if (!page) return;
  if (layout_->Search().IsOpen() && !page->Searchable()) layout_->Search().Close();
  layout_->HeaderBar().SetPageTools(page->Searchable(), page->Sortable(), page->Order());
  layout_->SetSearchWords(page->SearchWords());
}

void Navigator::openSearch() {
  auto page = currentPage();
  if (!page || !page->Searchable()) return;
  layout_->Search().Open();
}

void Navigator::setupSearch() {
  shell::SearchBar& bar = layout_->Search();
  bar.SetOnChanged([this](const std::string& text) {
    if (auto page = currentPage()) layout_->Search().SetMatches(page->SetSearch(text));
  });
  bar.SetOnDown([this] {
    if (auto page = currentPage()) page->FocusContent();
  });
  bar.SetOnClosed([this] {
    if (auto page = currentPage()) page->FocusContent();
  });
  layout_->HeaderBar().SetOnSearch([this] { openSearch(); });
  layout_->HeaderBar().SetOnOrderChosen([this](models::SortOrder order) { choosePageOrder(order); });
}

void Navigator::choosePageOrder(models::SortOrder order) {
  auto page = currentPage();
  if (!page || !page->Sortable()) return;
  page->SetOrder(order);
  updatePageTools();
  // Remembered for the page between runs.
  if (config_->LoadError()) return;
  tasks::RunInOrder([config = config_, id = currentPage_, order] {
    auto r = config->Update([&](config::AppConfig& c) {
      if (order == models::SortOrder::Server) c.PageSort.erase(id);
      else c.PageSort[id] = std::string(models::SortOrderKey(order));
    });
    if (!r) Diag("WARN: impossibile salvare l'ordine della pagina: " + r.error().Message());
  });
}

void Navigator::SetupBackKey() {
  // The phone's back key.
  widgets::OnEvent(
      window_,
      [](const QEvent* e) {
        return e->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(e)->key() == Qt::Key_Back;
      },
      [this] {
        // The open sidebar goes first, then the way back home, then the
        // platform's own back.
        if (layout_->IsSidebarVisible()) {
          layout_->CloseSidebar();
          return;
        }
        // A page with pages inside (a room) goes back within itself first.
        if (auto page = currentPage(); page && page->Back()) return;
        if (currentPage_ == "home") {
          (void)app_.Host().GoBack();
          return;
        }
        Show("home");
      });
}

void Navigator::SetupKeyboard() {
  QMainWindow* w = window_;
  const auto bind = [w](const QKeySequence& keys, std::function<void()> fn) {
    auto* shortcut = new QShortcut(keys, w);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, w, std::move(fn));
  };
  // F5 refreshes the shown page; Ctrl+1…4 follow the footer's shortcuts;
  // Esc closes the sidebar; Alt+Left is the back key.
  bind(QKeySequence(Qt::Key_F5), [this] { RefreshShown(); });
  // One action per page: its name, icon and shortcut, for the keyboard and
  // for menus.
  pageActions_.clear();
  for (const PageSpec& row : PageTable()) {
    auto* action = new QAction(QString::fromStdString(i18n::T(row.titleKey)), w);
    action->setObjectName(QString::fromStdString("page:" + row.id));
    QList<QKeySequence> keys;
    if (row.shortcut > 0) keys.push_back(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + row.shortcut)));
    keys.append(PageKeys(row));
    if (!keys.isEmpty()) {
      action->setShortcuts(keys);
      action->setShortcutContext(Qt::WindowShortcut);
    }
    QObject::connect(action, &QAction::triggered, w, [this, id = row.id] { Show(id); });
    w->addAction(action);
    pageActions_.push_back(action);
  }
  bind(QKeySequence(Qt::Key_Escape), [this] {
    // The open sidebar lies over everything and goes first, then an open
    // search.
    if (layout_->IsSidebarVisible()) {
      layout_->CloseSidebar();
      return;
    }
    if (layout_->Search().IsOpen()) {
      layout_->Search().Close();
      if (auto page = currentPage()) page->FocusContent();
    }
  });
  bind(QKeySequence::Find, [this] { openSearch(); });
  setupSearch();
  bind(QKeySequence(Qt::ALT | Qt::Key_Left), [w] {
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &back);
  });
}

void Navigator::FocusShownPage() {
  auto page = currentPage();
  if (!page) return;
  QWidget* content = page->Content();
  // A control of the page, never a text that only tells (a status) or the
  // frame that scrolls it.
  const auto acts = [content](QWidget* w) {
    return w && content->isAncestorOf(w) && !qobject_cast<QLabel*>(w) && !qobject_cast<QScrollArea*>(w);
  };
  page->FocusContent();
  if (acts(QApplication::focusWidget())) return;
  // The first in Tab order.
  for (QWidget* w = content; (w = w->nextInFocusChain()) != content && content->isAncestorOf(w);) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(content) || !w->isEnabled() || w->focusProxy() || !acts(w))
      continue;
    w->setFocus(Qt::OtherFocusReason);
    return;
  }
  layout_->FooterBar().MenuButton()->setFocus(Qt::OtherFocusReason);
}

void Navigator::RefreshShown() {
  if (currentPage_.empty()) return;
  if (auto it = pages_.find(currentPage_); it != pages_.end()) it->second->Refresh();
}

void Navigator::ShowDevice(const std::string& id) {
  // The page shown now when it holds the device, else the first that does.
  std::vector<std::string> order{currentPage_};
  for (const PageSpec& row : PageTable()) order.push_back(row.id);
  for (const std::string& pageID : order) {
    auto page = PageByID(pageID);
    if (!page || !page->HoldsDevice(id)) continue;
    if (pageID != currentPage_) Show(pageID);
    page->FocusDevice(id);
    return;
  }
}

std::shared_ptr<pages::Page> Navigator::PageByID(const std::string& id) {
  if (auto it = pages_.find(id); it != pages_.end()) return it->second;
  for (const PageSpec& row : PageTable())
    if (row.id == id) return buildPage(row);
  return nullptr;
}

std::shared_ptr<pages::Page> Navigator::buildPage(const PageSpec& row) {
  auto page = row.make(app_);
  // A page that goes deeper on its own (a room) renames the header.
  page->SetOnTitleChanged([this, id = row.id, p = page.get()] {
    if (currentPage_ != id) return;
    layout_->SetHeaderTitle(p->GetPageTitle());
    updatePageTools();
  });
  if (!config_->LoadError()) {
    const auto sorts = config_->Current().PageSort;
    if (auto it = sorts.find(row.id); it != sorts.end())
      if (auto order = models::SortOrderFromKey(it->second)) page->SetOrder(*order);
  }
  pages_[row.id] = page;
  return page;
}

}  // namespace nidora::app
