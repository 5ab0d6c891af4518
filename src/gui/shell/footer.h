#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errorlog/error_log.h"

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace nidora::shell {

// The footer's copy of the page kinds.
enum class PageKind { Default = 0, Devices = 1 };

// A page the footer leads to.
struct PageLink {
  std::string page;
  std::string icon;   // a navigation icon key
  std::string title;  // the button's accessible name and tooltip
};

struct Action {
  std::string Label;
  std::string Icon;
  std::function<void()> OnTapped;
};

// The bottom bar: the menu button (64 wide), centred shortcuts by page kind
// and, on device pages, the error button (while a logged problem has not
// ended) and the refresh button. Object names: "footer", "menuButton",
// "shortcut", "errorButton", "refreshButton", "errorDialog", "errorClear",
// "errorEnded" (the mark of an ended problem in the dialog).
class Footer {
 public:
  explicit Footer(std::function<void()> toggleCallback);

  QWidget* Container() const { return container_; }
  void SetPageKind(PageKind kind);
  // The pages of the shortcuts, in order: every one on device pages, the
  // first (home) elsewhere.
  void SetPageLinks(std::vector<PageLink> links);
  void UpdateActions(const std::vector<Action>& actions);
  void SetErrorLog(std::shared_ptr<errorlog::ErrorLog> log);
  void SetWindow(QWidget* window) { window_ = window; }
  void SetNavigateFunc(std::function<void(const std::string&)> fn) { navigateFn_ = std::move(fn); }
  void SetRefreshCallback(std::function<void()> fn) { refreshCallback_ = std::move(fn); }

  // Opens the list of logged errors over the window (the error button).
  // Over the window, one at a time: a second tap brings the open one forward.
  QDialog* showErrorDialog();

  QPushButton* MenuButton() const { return hamburger_; }
  QPushButton* ErrorButton() const { return errorBtn_; }
  QPushButton* RefreshButton() const { return refreshBtn_; }
  std::vector<QPushButton*> Shortcuts() const;
  bool ErrorButtonShown() const;
  bool RefreshShown() const;

 private:
  void updateErrorBtn();
  void clearShortcuts();
  void addShortcut(const PageLink& link);

  QWidget* container_;
  QPushButton* hamburger_;
  QHBoxLayout* shortcuts_;
  std::vector<PageLink> links_;
  QWidget* refreshWrap_;
  QWidget* errorWrap_;
  QPushButton* errorBtn_;
  QPushButton* refreshBtn_;
  std::function<void()> toggleCallback_;
  std::function<void()> refreshCallback_;
  std::function<void(const std::string&)> navigateFn_;
  PageKind currentKind_ = PageKind::Default;
  std::shared_ptr<errorlog::ErrorLog> errorLog_;
  QPointer<QWidget> window_;
  QPointer<QDialog> errorDialog_;  // the one open, if any
};

}  // namespace nidora::shell
