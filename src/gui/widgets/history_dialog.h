#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/context.h"
#include "models/device.h"

class QStackedWidget;

namespace nidora::widgets {

// One line of the history list.
enum historyRowKind : int { historyEventRow = 0, historyRangeRow = 1, historySummaryRow = 2 };

struct historyRow {
  historyRowKind kind = historyEventRow;
  models::DeviceEvent event;
  models::DeviceEvent startEvent, endEvent;
  int count = 0;
  std::chrono::nanoseconds duration{0};
};

// Folds bursts (events at most 120 s apart, three or more) into a range row
// followed by a summary row; events arrive newest first.
std::vector<historyRow> groupEvents(const std::vector<models::DeviceEvent>& events);

// "hh:mm:ss" today, "DD/MM/YYYY hh:mm" otherwise, "-" for the zero time.
std::string formatEventDate(const models::Time& t);
// "hh:mm" today, "DD/MM hh:mm" otherwise, "-" for the zero time.
std::string formatEventDateShort(const models::Time& t);
// "59s", "1m", "1h30m", "2h".
std::string formatDuration(std::chrono::nanoseconds d);

// The history of one device: a spinner while the request runs (10 s limit,
// aborted when the dialog closes), then the grouped list, an empty message or
// the error. Object names: "historyDialog", "historyContent", "historyTotal",
// "historyClose", "historyMessage".
class HistoryDialog : public QDialog {
 public:
  HistoryDialog(QWidget* window, std::shared_ptr<backend::Service> service, const models::Device& device);
  ~HistoryDialog() override;
  // The request of this opening (cancelled when the dialog closes).
  const base::Context& Request() const { return request_; }

 private:
  void showResult(const base::Result<std::vector<models::DeviceEvent>>& result);
  QWidget* buildHistoryContent(const std::vector<models::DeviceEvent>& events);
  QWidget* messageContent(const QString& text, bool wrap);

  QStackedWidget* holder_;
  base::Context request_;
  bool closed_ = false;
};

HistoryDialog* ShowHistoryDialog(QWidget* window, std::shared_ptr<backend::Service> service,
                                 const models::Device& device);

}  // namespace nidora::widgets
