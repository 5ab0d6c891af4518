/*
 * Gates the automatic update request on the configuration and the local date, then sends it from a
 * background task with a ten second limit. The answer returns through lifetime_; a successful one
 * queues the record of the day and may open the dialog.
 */
#include "app/daily_update_check.h"

#include <QDate>
#include <chrono>
#include <string>

#include "backend/config/config_store.h"
#include "base/diag.h"
#include "tasks/tasks.h"
#include "widgets/update_dialog.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Context;
using base::Diag;
namespace config = backend::config;

DailyUpdateCheck::DailyUpdateCheck(config::ConfigStore& config, QWidget* window, QObject* lifetime)
    : config_(&config), window_(window), lifetime_(lifetime) {}

void DailyUpdateCheck::CheckIfDue() {
  const config::AppConfig cfg = config_->Current();
  if (!cfg.IsUpdateCheckEnabled()) return;
  // Taken before the request, so an answer that arrives after midnight is still recorded under the
  // day the check began.
  const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  if (!cfg.ShouldCheckForUpdateToday(today)) return;
  Diag("Controllo aggiornamenti giornaliero");
  tasks::RunThen(
      lifetime_,
      [endpoint = endpoint_] {
        return update::Check(Context::WithTimeout(Context::Background(), 10s), update::kCurrentVersion,
                             /*manual=*/false, endpoint);
      },
      [this, today](const base::Result<update::Info>& info) {
        // A failure is not recorded: the next start tries again.
        if (!info) {
          Diag("Controllo aggiornamenti non riuscito: " + info.error().Message());
          return;
        }
        // Captures the store's pointer, not this, so the queued write needs only the store to be
        // still alive.
        tasks::RunInOrder([config = config_, today] {
          (void)config->Update([&](config::AppConfig& c) { c.MarkUpdateChecked(today); });
        });
        if (info->Available) widgets::ShowUpdateDialog(*info, window_);
      });
}

}  // namespace nidora::app
