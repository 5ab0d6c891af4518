#pragma once

#include <QFrame>
#include <functional>
#include <string>

class QLabel;
class QAction;
class QLineEdit;
class QPushButton;

namespace nidora::shell {

// The search field over the shown page, below the header: hidden until
// opened (Ctrl+F, the header's search button). Each key narrows the page's
// cards at once; Esc clears and closes it; Down moves into the cards. The
// field's accessible name is "Search devices", its description how many
// devices match. Object names: "searchBar", "searchField", "searchCount",
// "searchClose".
class SearchBar : public QFrame {
 public:
  explicit SearchBar(QWidget* parent = nullptr);

  // Shows the bar and gives the field the keyboard, its text selected.
  void Open();
  // Clears the text (the page shows every card again) and hides the bar.
  void Close();
  bool IsOpen() const { return !isHidden(); }

  // The text changed (also to empty when closed).
  void SetOnChanged(std::function<void(const std::string&)> fn) { onChanged_ = std::move(fn); }
  // Down in the field.
  void SetOnDown(std::function<void()> fn) { onDown_ = std::move(fn); }
  // The bar closed by the user (Esc, its close button): the keyboard goes
  // back to the page.
  void SetOnClosed(std::function<void()> fn) { onClosed_ = std::move(fn); }
  // How many devices the text leaves on the page.
  void SetMatches(int count);
  // The words of what the page shows: the catalogue keys `<keys>.name`,
  // `.placeholder`, `.matches` and `.matches.one` ("search": devices).
  void SetWords(const std::string& keys);

  // The bar's parts, made with the first search (or the first call here).
  QLineEdit* Field();
  QLabel* Count();
  QPushButton* CloseButton();

 private:
  void build();
  void nameFieldButtons();

  QLineEdit* field_ = nullptr;
  QAction* searchIcon_ = nullptr;  // the field's leading icon
  QLabel* count_ = nullptr;
  QPushButton* close_ = nullptr;
  std::string words_ = "search";
  std::function<void(const std::string&)> onChanged_;
  std::function<void()> onDown_;
  std::function<void()> onClosed_;
};

}  // namespace nidora::shell
