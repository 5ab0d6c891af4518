#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/chart_plan.h"
#include "energy/meter_choice.h"
#include "energy/period_totals.h"
#include "energy/power_flow.h"
#include "model/device_store.h"
#include "models/energy.h"
#include "models/graph.h"
#include "pages/page.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace nidora::backend::config {
class AppStorage;
class ConfigStore;
}
namespace nidora::widgets {
class ChartView;
class EnergyFlow;
}  // namespace nidora::widgets

namespace nidora::pages {

// Where the user's own pick of meters is kept, per server id, and the
// server's own set-up as last read (shown at once the next time, before the
// server says it again).
struct MeterPicks {
  std::function<std::optional<models::EnergyMeters>(const std::string& server)> get;
  // nullopt: back to the server's choice.
  std::function<void(const std::string& server, const std::optional<models::EnergyMeters>& picked)> set;
  std::function<std::optional<models::EnergyMeters>(const std::string& server)> seen;
  std::function<void(const std::string& server, const models::EnergyMeters& meters)> see;
};
// The picks kept in the configuration ("energy" in config.json), written in
// the background (none when the file could not be read); the servers'
// set-ups in the program's preferences.
MeterPicks PicksIn(backend::config::ConfigStore& config, backend::config::AppStorage& storage);

// The home's energy: where the power goes now (a picture that follows the
// store, pushes included), and a day's, a month's or a year's figures —
// electricity drawn by tariff and returned, the panels' production and how
// much of it the home used, self-sufficiency, gas and water, with their
// costs at the server's tariffs and the same period a year before — and its
// history as bars. A view of the store: the meters' records come from it,
// in the first frame; only their histories (read in the background from
// the server the records came from, and planned there) and the server's
// energy set-up and prices are asked for. Which meters: the user's pick
// (per server), else the server's energy dashboard, else its smart meter,
// gas and water meters. UI thread.
//
// Object names: "energyPage", "energyHint", "energyFlow",
// "energyPeriod:<day|month|year>", "energyPrevious", "energyNext",
// "energyPeriodLabel", "energyStatus", "energyAmount:<figure>",
// "energyCost:<figure>", "energyBefore:<figure>" (figures below),
// "energyChart", "energyChartLegend", "energyExport", "energyMeters".
class EnergyPage : public BasePage {
 public:
  // The figure rows, in order: "import", "import_t1", "import_t2",
  // "export", "solar", "self_consumed", "self_sufficiency", "gas", "water",
  // "net".
  static const std::vector<std::string_view>& FigureKeys();

  EnergyPage(model::DeviceStore* store, MeterPicks picks);
  ~EnergyPage() override;

  void OnShow() override;
  void OnHide() override;
  // Reads the server again: its devices, set-up, prices and the period's
  // history.
  void Refresh() override;

  // ---- the period shown
  void SetPeriodKind(energy::PeriodKind kind);
  // `by` periods later (negative: earlier); never past today.
  void Step(int by);
  const energy::Period& ShownPeriod() const { return period_; }
  // The server's today, as its answers tell it (this computer's until then).
  energy::CivilDay Today() const { return today_; }

  // ---- what is shown
  const energy::MeterChoice& Meters() const { return choice_; }
  // The server said it has no energy set-up of its own.
  bool ServerHasNone() const { return serverMeters_ && serverMeters_->Empty(); }
  const energy::PowerFlow& Flow() const { return flow_; }
  const energy::Figures& Figures() const { return figures_; }
  const std::optional<energy::Figures>& FiguresYearBefore() const { return before_; }
  const std::optional<models::EnergyTariffs>& Tariffs() const { return tariffs_; }
  // Histories being read or planned.
  bool Loading() const { return pending_ > 0; }
  // Why the history could not be read (empty: it could).
  const std::string& Error() const { return error_; }
  // The plans drawn: the period's bars, then the year before's (when any).
  const std::vector<display::ChartPlan>& Plans() const { return *plans_; }
  // Histories asked of the server so far (tests: what a page shown again reuses).
  int GraphRequests() const { return graphRequests_; }

  // The texts of figure row `figure` (empty when the row is hidden).
  QString AmountText(std::string_view figure) const;
  QString CostText(std::string_view figure) const;
  QString BeforeText(std::string_view figure) const;
  bool RowShown(std::string_view figure) const;
  QLabel* Hint() const { return hint_; }
  QLabel* Status() const { return status_; }
  // What the costs are worked out with (hidden without prices).
  QLabel* CostsNote() const { return note_; }
  widgets::EnergyFlow* FlowView() const { return flowView_; }
  widgets::ChartView* Chart() const { return chart_; }
  // The history's series by name and colour, under it, on as many lines as
  // the width needs.
  QLabel* ChartLegend() const { return chartLegend_; }
  // The page shows its figures, not a sentence in their place.
  bool ShowingFigures() const;
  QLabel* MessageLabel() const { return messageLabel_; }

  // The period's figures as CSV (energy::HistoryCSV) in place of what
  // `path` holds; false with the reason, in the interface language.
  bool ExportCSV(const QString& path, std::string* error = nullptr) const;
  // Keeps `picked` for this server (nullopt: its own choice again).
  void SetPicked(const std::optional<models::EnergyMeters>& picked);
  // The dialog that picks the meters.
  void OpenMeterPicker();

 private:
  struct Row {
    QLabel* name;
    QLabel* amount;
    QLabel* cost;
    QLabel* before;
  };
  using Graphs = std::map<std::string, std::shared_ptr<const models::GraphData>>;
  // One meter's history for one period.
  struct Wanted {
    std::string key;  // in graphs_
    std::string id;
    models::GraphQuery query;
  };

  QWidget* window() const;
  // Follows a change of server: forgets what belonged to the last one.
  void sync();
  // The meters to show now; whether they changed.
  bool chooseMeters();
  const models::Device* find(const std::string& id) const;
  std::vector<Wanted> wanted(const energy::Period& period) const;
  energy::PeriodAnswers answersFor(const energy::Period& period, const Graphs& graphs) const;
  void loadSetup();
  void loadPeriod();
  void updateNow();
  void updateFigures();
  void updateControls();
  void updateView();
  void showPlans();

  QPointer<model::DeviceStore> store_;
  MeterPicks picks_;
  bool shown_ = false;

  std::uint64_t generation_ = 0;
  bool synced_ = false;
  std::string server_;
  std::optional<models::EnergyMeters> picked_;
  std::optional<models::EnergyMeters> serverMeters_;
  std::optional<models::EnergyMeters> remembered_;  // the server's set-up as last read, before it says it now
  bool setupAsked_ = false;
  energy::MeterChoice choice_;
  std::optional<models::EnergyTariffs> tariffs_;
  std::optional<std::string> tariffsFor_;  // the meter the prices were asked with
  Graphs graphs_;
  energy::CivilDay today_;
  energy::Period period_;
  bool followsToday_ = true;  // the period holds today and moves with it
  energy::PowerFlow flow_;
  energy::Figures figures_;
  std::optional<energy::Figures> before_;
  std::shared_ptr<const std::vector<display::ChartPlan>> plans_;
  std::string error_;
  int pending_ = 0;
  int periodsInFlight_ = 0;
  std::uint64_t loadSeq_ = 0;
  int graphRequests_ = 0;

  QStackedWidget* stack_;
  QWidget* messageBox_;
  QLabel* messageLabel_;
  QWidget* body_;
  QLabel* hint_;
  widgets::EnergyFlow* flowView_;
  std::vector<std::pair<energy::PeriodKind, QPushButton*>> kinds_;
  QPushButton* previous_;
  QPushButton* next_;
  QLabel* periodLabel_;
  QLabel* status_;
  QLabel* beforeHeader_;
  QLabel* costHeader_;
  QGridLayout* grid_;
  std::map<std::string, Row, std::less<>> rows_;
  QLabel* note_;
  widgets::ChartView* chart_;
  QLabel* chartLegend_;
  QLabel* chartTotal_;
  QPushButton* export_;
  QPushButton* metersButton_;
  QTimer* refreshTimer_;
};

std::shared_ptr<EnergyPage> NewEnergyPage(model::DeviceStore* store, MeterPicks picks);

}  // namespace nidora::pages
