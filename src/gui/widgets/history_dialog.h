#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/context.h"
#include "display/history_format.h"
#include "models/device.h"

class QStackedWidget;

namespace nidora::widgets {

// The history of one device: a spinner while the request runs (10 s limit,
// aborted when the dialog closes), then the grouped list, an empty message or
// the error. Object names: "historyDialog", "historyContent", "historyTotal",
// "historyClose", "historyMessage".
class HistoryDialog : public QDialog {
 public:
  // Asks the provider of `generation` (the one the device's record came
  // from), never whichever server is active by then.
  HistoryDialog(QWidget* window, std::shared_ptr<backend::Service> service, const models::Device& device,
                std::uint64_t generation);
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
                                 const models::Device& device, std::uint64_t generation);

}  // namespace nidora::widgets
