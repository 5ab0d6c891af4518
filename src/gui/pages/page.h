#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/device_order.h"

namespace nidora::pages {

// What kind of page is shown: the footer offers a refresh button on device
// pages only.
enum PageKind : int {
  PageKindDefault = 0,
  PageKindDevices = 1,
};

// An extra action a page may ask the footer to show.
struct FooterAction {
  std::string Label;
  std::string Icon;
  std::function<void()> OnTapped;
};

// A screen of the central area. The application talks to its pages only
// through this contract; everything runs on the UI thread.
class Page {
 public:
  virtual ~Page() = default;
  virtual QWidget* Content() = 0;
  virtual std::vector<FooterAction> GetFooterActions() const = 0;
  virtual std::string GetPageTitle() const = 0;
  virtual PageKind Kind() const = 0;
  virtual void OnHide() = 0;
  virtual void OnShow() = 0;
  virtual void Refresh() = 0;
  virtual std::string Title() const = 0;
  // The card size changed: pages of cards lay them out again.
  virtual void OnCardSizeChanged() {}

  // ---- search and order (pages of cards)
  // Whether the page's cards can be searched now.
  virtual bool Searchable() const { return false; }
  // Narrows the cards to those whose name holds every word of `query`
  // (empty: all of them); how many devices are shown then.
  virtual int SetSearch(const std::string& query) {
    (void)query;
    return 0;
  }
  // The catalogue keys of what the search looks for ("search": devices;
  // see shell::SearchBar::SetWords).
  virtual std::string SearchWords() const { return "search"; }
  // Whether the page's cards can be ordered, and in which order they are.
  virtual bool Sortable() const { return false; }
  virtual void SetOrder(models::SortOrder order) { (void)order; }
  virtual models::SortOrder Order() const { return models::SortOrder::Server; }
  // The keyboard moves into the page's cards (Down from the search field).
  virtual void FocusContent() {}
  // Whether the page shows device `id` (with its search as it stands), and
  // moving the keyboard to its card once the page is shown.
  virtual bool HoldsDevice(const std::string& id) const {
    (void)id;
    return false;
  }
  virtual bool FocusDevice(const std::string& id) {
    (void)id;
    return false;
  }

  // ---- a page with pages inside (a room in the list of rooms)
  // The back key: true when the page went back within itself.
  virtual bool Back() { return false; }
  // Called after the page's title or tools changed on its own while shown.
  void SetOnTitleChanged(std::function<void()> fn) { onTitleChanged_ = std::move(fn); }

 protected:
  void titleChanged() {
    if (onTitleChanged_) onTitleChanged_();
  }

 private:
  std::function<void()> onTitleChanged_;
};

// The common record of every page: title, content, footer actions, kind.
class BasePage : public Page {
 public:
  BasePage(std::string title, QWidget* content, std::vector<FooterAction> footerActions, PageKind kind);
  ~BasePage() override;

  QWidget* Content() override { return content_; }
  std::vector<FooterAction> GetFooterActions() const override { return footerActions_; }
  void SetFooterActions(std::vector<FooterAction> actions) { footerActions_ = std::move(actions); }
  std::string GetPageTitle() const override { return title_; }
  std::string Title() const override { return title_; }
  PageKind Kind() const override { return kind_; }
  void OnHide() override {}
  void OnShow() override {}
  // Writes "Refresh chiamato per pagina: <title>".
  void Refresh() override;

 private:
  std::string title_;
  QPointer<QWidget> content_;  // owned by the page, also once a window shows it
  std::vector<FooterAction> footerActions_;
  PageKind kind_;
};

std::shared_ptr<BasePage> NewBasePageWithActions(std::string title, QWidget* content,
                                                 std::vector<FooterAction> footerActions, PageKind kind);

}  // namespace nidora::pages
