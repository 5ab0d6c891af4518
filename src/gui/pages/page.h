#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
