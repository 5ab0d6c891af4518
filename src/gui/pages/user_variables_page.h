#pragma once

#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "model/device_store.h"
#include "models/device.h"
#include "pages/page.h"
#include "pages/shown_poll.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;

namespace nidora::pages {

class VariablesModel;
class VariablesView;
class VariableDelegate;

// The server's user variables: name, type, value and last change, searched
// and ordered like the device pages (Ctrl+F, the header's order). Where the
// user's rights allow it, a value is changed in place (F2 or Enter on the
// row; checked for its type before it goes), variables are added and
// deleted; a change made on the server shows with the next refresh. The
// page asks the server only while it is shown. Object names:
// "variablesPage", "variablesTable", "variablesAdd", "variablesEdit",
// "variablesDelete", "variablesReadOnly", "variablesStatus"; the add
// dialog "variablesAddDialog" with "variableName", "variableType",
// "variableValue", "variableProblems", "variableAdd", "variableCancel".
class UserVariablesPage : public BasePage {
 public:
  explicit UserVariablesPage(model::DeviceStore* store);
  ~UserVariablesPage() override;

  void OnShow() override;
  void OnHide() override;
  void Refresh() override;

  bool Searchable() const override { return true; }
  int SetSearch(const std::string& query) override;
  std::string SearchWords() const override { return "variables.search"; }
  bool Sortable() const override { return true; }
  void SetOrder(models::SortOrder order) override;
  models::SortOrder Order() const override;
  void FocusContent() override;

  // The variables as last read, in the server's order.
  const std::vector<models::UserVariable>& Variables() const;
  bool Editable() const { return editable_; }
  bool Polling() const;
  QTableView* Table() const;
  QLabel* Status() const { return status_; }
  QLabel* StatusLabel() const { return message_; }
  // How often the page reads the variables again while shown; zero: the
  // service's refresh interval.
  void SetPollInterval(std::chrono::milliseconds interval) { poll_->SetInterval(interval); }

  // A value typed for row `row` of the server's order: checked, then sent;
  // false (and why, in the status line) when it is not one of its type.
  bool ChangeValue(int row, const std::string& value);
  // Opens the add dialog / asks to delete the selected variable.
  void AddVariable();
  void DeleteSelected();

  static constexpr std::chrono::seconds kRequestTimeout{15};

 private:
  void load();
  void apply(std::uint64_t generation, const base::Result<std::vector<models::UserVariable>>& result,
             backend::UserRights rights);
  void updateControls();
  void say(const QString& text, bool problem = false);
  void showMessage(const QString& text);
  const models::UserVariable* selected() const;
  using Op = std::function<base::Result<void>(backend::Provider&, const base::Context&)>;
  void change(Op op, std::function<void(const base::Result<void>&)> done);

  QPointer<model::DeviceStore> store_;
  std::shared_ptr<backend::Service> service_;
  std::uint64_t generation_ = 0;  // the server the rows came from
  bool loaded_ = false;
  bool busy_ = false;
  bool editable_ = false;
  bool valueProblem_ = false;  // the status line says why a typed value was not sent
  int changing_ = 0;  // changes on their way: a refresh would undo what they show
  std::string search_;
  base::Context request_;

  QStackedWidget* stack_;
  QWidget* messageBox_;
  QLabel* message_;
  QLabel* readOnly_;
  QLabel* status_;
  QPushButton* add_;
  QPushButton* edit_;
  QPushButton* delete_;
  VariablesModel* model_;
  VariablesView* view_;
  VariableDelegate* delegate_;
  std::unique_ptr<ShownPoll> poll_;
};

std::shared_ptr<UserVariablesPage> NewUserVariablesPage(model::DeviceStore* store);

}  // namespace nidora::pages
