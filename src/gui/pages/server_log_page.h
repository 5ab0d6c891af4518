#pragma once

#include <QPointer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/service.h"
#include "model/device_store.h"
#include "models/server_log.h"
#include "pages/page.h"
#include "pages/shown_poll.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QTreeView;

namespace nidora::pages {

class LogModel;
class LogView;

// The server's own log: its lines as the server wrote them, each with its
// level in colour and in words, the newest at the bottom. While the page is
// shown it follows the new lines, asking the server only for the lines
// after the newest it has; it stops asking when hidden. The lines can be
// narrowed to one level and searched (Ctrl+F), and the selected ones copied
// (Ctrl+C, "Copy"). Object names: "logPage", "logList", "logLevel",
// "logFollow", "logCopy", "logCount", "logStatus".
class ServerLogPage : public BasePage {
 public:
  explicit ServerLogPage(model::DeviceStore* store);
  ~ServerLogPage() override;

  void OnShow() override;
  void OnHide() override;
  void Refresh() override;

  bool Searchable() const override { return true; }
  int SetSearch(const std::string& query) override;
  std::string SearchWords() const override { return "log.search"; }
  void FocusContent() override;

  // The lines read so far, oldest first, and those shown (after the level
  // and the search).
  const std::vector<models::LogLine>& Lines() const;
  int Shown() const;
  bool Polling() const;
  QTreeView* List() const { return list_; }
  QLabel* StatusLabel() const { return message_; }
  // Copies the selected lines, as the server wrote them, one a line.
  void CopySelected();
  // How often the page asks for new lines while shown; zero: the service's
  // refresh interval.
  void SetPollInterval(std::chrono::milliseconds interval) { poll_->SetInterval(interval); }

  // The most lines kept: older ones go.
  static constexpr int kMaxLines = 5000;
  static constexpr std::chrono::seconds kRequestTimeout{15};

 private:
  void read();
  void take(std::uint64_t generation, const base::Result<models::LogRead>& result);
  void showMessage(const QString& text);
  void updateView();

  QPointer<model::DeviceStore> store_;
  std::shared_ptr<backend::Service> service_;
  std::uint64_t generation_ = 0;
  models::LogMark mark_;
  bool read_ = false;  // the first reading came
  bool busy_ = false;
  std::string search_;
  base::Context request_;

  QStackedWidget* stack_;
  QWidget* messageBox_;
  QLabel* message_;
  QComboBox* level_;
  QCheckBox* follow_;
  QPushButton* copy_;
  QLabel* count_;
  QLabel* status_;
  QTreeView* list_;
  LogModel* model_;
  LogView* view_;
  std::unique_ptr<ShownPoll> poll_;
};

std::shared_ptr<ServerLogPage> NewServerLogPage(model::DeviceStore* store);

}  // namespace nidora::pages
