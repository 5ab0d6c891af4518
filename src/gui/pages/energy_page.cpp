/*
 * Builds the energy page: the live flow between the meters, the totals of a day, month or year
 * beside those of a year earlier, and a chart of the history. sync() notices a change of server,
 * chooseMeters() settles which devices count, loadSetup() and loadPeriod() ask the server in the
 * background, and updateNow() redraws from the store's records and the answers held in graphs_.
 * The page's state belongs to the UI thread; background work gets copies. Late answers are sorted
 * out by two numbers: generation_ for the server and loadSeq_ for the newest load.
 */
#include "pages/energy_page.h"

#include <QBoxLayout>
#include <QDate>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

#include "backend/config/app_storage.h"
#include "backend/config/config_store.h"
#include "backend/manager.h"
#include "base/diag.h"
#include "energy/energy_history.h"
#include "energy/figures.h"
#include "i18n/i18n.h"
#include "pages/energy_meters_dialog.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"
#include "widgets/energy_flow.h"
#include "widgets/widgets.h"

namespace nidora::pages {

using namespace std::chrono_literals;
using base::Context;
using energy::PeriodKind;
using i18n::T;
namespace m = models;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// How often the period's history is read again while the page is shown:
// today's figures follow the store, the days before do not change, but a
// new day begins.
constexpr auto kHistoryRefresh = 10min;
// One budget for a whole background run, counted from when it is handed over: in loadPeriod() the
// prices and all the graphs share these 20 seconds, so a slow first answer leaves less time for
// the rest.
constexpr auto kHistoryDeadline = 20s;

// Narrower than this, the page stacks what stands side by side.
constexpr int kNarrow = 600;

// Calls `fn` after each resize of the widget it watches (whose own handling
// goes on as before).
class ResizeWatch : public QObject {
 public:
  // The watched widget is the parent, so the watcher goes with it and nobody has to keep the
  // pointer. Qt sends the resize event once the new geometry is set, so fn_ can already read the
  // new width(), although the widget has not handled the event yet.
  ResizeWatch(QWidget* watched, std::function<void()> fn) : QObject(watched), fn_(std::move(fn)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) fn_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

// Names one answer in graphs_ by device, range, year and month: March 2024 of device 29 starts
// with "29|" and ends in "|2024|3". Queries for the current period carry year 0 and month 0, hence
// the tests for the ending "|0|0" further down; a key ending in "|2024|0" does not match them.
std::string graphKey(const std::string& id, const m::GraphQuery& query) {
  return id + "|" + std::string(m::GraphRangeKey(query.range)) + "|" + std::to_string(query.year) + "|" +
         std::to_string(query.month);
}

// The caption of a period, also used in the file name proposed for an export. Today gets a word
// instead of a date. The month's first letter is raised because some languages write months in
// lower case: Italian "marzo 2024" becomes "Marzo 2024".
std::string periodText(const energy::Period& p, energy::CivilDay today) {
  const QLocale locale(q(i18n::CurrentLanguage()));
  const QDate date(p.year, p.month, p.day);
  switch (p.kind) {
    case PeriodKind::Day:
      if (p.First() == today) return T("energy.today");
      return locale.toString(date, QStringLiteral("ddd d MMMM yyyy")).toStdString();
    case PeriodKind::Month: {
      QString text = locale.toString(date, QStringLiteral("MMMM yyyy"));
      if (!text.isEmpty()) text[0] = text[0].toUpper();
      return text.toStdString();
    }
    case PeriodKind::Year: return std::to_string(p.year);
  }
  return {};
}

}  // namespace

namespace {

// A server's set-up as a preference: "grid=29&solar=57…" ("-" for none).
std::string encodeMeters(const m::EnergyMeters& meters) {
  // Roles without a meter are left out, and the outside thermometer is added separately at the
  // end. The "-" keeps "the server has no meters" apart from an empty preference, which
  // decodeMeters() takes as nothing known yet.
  std::string out;
  for (energy::Role role : energy::kRoles) {
    const std::string& id = energy::MeterOf(meters, role);
    if (id.empty()) continue;
    if (!out.empty()) out += '&';
    out += std::string(energy::RoleKey(role)) + "=" + id;
  }
  if (!meters.Outside.empty()) out += (out.empty() ? "" : "&") + std::string("outside=") + meters.Outside;
  return out.empty() ? "-" : out;
}

// The reverse of encodeMeters(). The difference between nullopt and an empty set matters to
// loadPeriod(): with nullopt it waits for the server's set-up, while a decoded "-" counts as a
// set-up already known.
std::optional<m::EnergyMeters> decodeMeters(const std::string& text) {
  if (text.empty()) return std::nullopt;
  m::EnergyMeters meters;
  std::string_view rest = text == "-" ? std::string_view() : std::string_view(text);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // The last pair has no '&' after it: amp is npos, substr() takes all that is left, and rest
    // becomes empty, which ends the loop. A pair is split at its first '=', so "grid=a=b" gives
    // the id "a=b"; pairs without '=' or with an unknown key are passed over.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, eq), id = pair.substr(eq + 1);
    if (key == "outside") meters.Outside = id;
    for (energy::Role role : energy::kRoles)
      if (energy::RoleKey(role) == key) energy::MeterOf(meters, role) = id;
  }
  return meters;
}

}  // namespace

// Ties the page's four callbacks to the settings: the user's pick lives in the configuration, per
// server, and the server's set-up as last read in a preference of its own. The callbacks hold
// references, so `config` and `storage` must outlive the returned value and any save still queued.
MeterPicks PicksIn(backend::config::ConfigStore& config, backend::config::AppStorage& storage) {
  MeterPicks picks;
  picks.seen = [&storage](const std::string& server) { return decodeMeters(storage.GetPreference("energy.server." + server)); };
  picks.see = [&storage](const std::string& server, const m::EnergyMeters& meters) {
    storage.SetPreference("energy.server." + server, encodeMeters(meters));
  };
  picks.get = [&config](const std::string& server) -> std::optional<m::EnergyMeters> {
    // A configuration that could not be loaded reads as "no pick", and set() below writes nothing
    // in that state either.
    if (config.LoadError()) return std::nullopt;
    // The configuration is copied into a local, so find() and end() refer to the same map while it
    // is searched.
    const auto current = config.Current();
    if (auto it = current.Energy.find(server); it != current.Energy.end()) return it->second;
    return std::nullopt;
  };
  picks.set = [&config](const std::string& server, const std::optional<m::EnergyMeters>& picked) {
    if (config.LoadError()) return;
    // `server` and `picked` are copied because the task may run after this call has returned. A
    // nullopt removes the server's entry, which get() then reports as no pick. A failed save is
    // only logged: the page goes on with the pick it holds in picked_.
    tasks::RunInOrder([&config, server, picked] {
      auto r = config.Update([&](backend::config::AppConfig& c) {
        if (picked) c.Energy[server] = *picked;
        else c.Energy.erase(server);
      });
      if (!r) base::Diag("WARN: impossibile salvare i contatori di energia scelti: " + r.error().Message());
    });
  };
  return picks;
}

// The order here is the order of the table's rows. The keys also form object names and text keys,
// so a new one needs its texts and branches in updateFigures(), where amount() and cost() return
// nothing for a key they do not know.
const std::vector<std::string_view>& EnergyPage::FigureKeys() {
  static const std::vector<std::string_view> keys = {"import", "import_t1", "import_t2",       "export", "solar",
                                                     "self_consumed", "self_sufficiency", "gas", "water", "net"};
  return keys;
}

// Creates the widgets once; the later methods change their texts and visibility. Requests wait for
// OnShow(). period_ is made from today_, so today_ must be declared before it in the class. plans_
// starts as an empty list, not as null, because showPlans() dereferences it without a check.
EnergyPage::EnergyPage(model::DeviceStore* store, MeterPicks picks)
    : BasePage(T("page.energy.title"), new QStackedWidget(), {}, PageKindDevices),
      store_(store),
      picks_(std::move(picks)),
      today_(energy::LocalToday()),
      period_(energy::Period::Of(PeriodKind::Day, today_)),
      plans_(std::make_shared<const std::vector<display::ChartPlan>>()) {
  stack_ = static_cast<QStackedWidget*>(Content());
  stack_->setObjectName(QStringLiteral("energyPage"));
  std::tie(messageBox_, messageLabel_) = widgets::NewPageMessage(stack_);

  auto* scroll = new QScrollArea(stack_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget(scroll);
  body_->setObjectName(QStringLiteral("energyBody"));
  scroll->setWidget(body_);
  auto* outer = new QVBoxLayout(body_);
  outer->setContentsMargins(14, 10, 14, 14);
  outer->setSpacing(8);

  hint_ = new QLabel(body_);
  hint_->setObjectName(QStringLiteral("energyHint"));
  hint_->setWordWrap(true);
  hint_->setTextFormat(Qt::PlainText);
  hint_->setForegroundRole(QPalette::PlaceholderText);
  hint_->setText(q(T("energy.hint")));
  outer->addWidget(hint_);

  flowView_ = new widgets::EnergyFlow(body_);
  outer->addWidget(flowView_);

  // The period: a day, a month or a year, and the one before or after;
  // on a narrow window the second under the first.
  auto* periodBar = new QBoxLayout(QBoxLayout::LeftToRight);
  periodBar->setSpacing(6);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(4);
  for (auto [kind, key] : {std::pair{PeriodKind::Day, "day"}, {PeriodKind::Month, "month"}, {PeriodKind::Year, "year"}}) {
    auto* b = new QPushButton(q(T(std::string("chart.") + key)), body_);
    b->setObjectName(q(std::string("energyPeriod:") + key));
    // The buttons are checkable but in no exclusive group: a click flips the button by itself, and
    // updateControls() then sets the checks of all three from period_.
    b->setCheckable(true);
    QObject::connect(b, &QPushButton::clicked, b, [this, kind] { SetPeriodKind(kind); });
    kinds_.emplace_back(kind, b);
    bar->addWidget(b);
  }
  auto* nav = new QHBoxLayout();
  nav->setSpacing(4);
  previous_ = new QPushButton(QStringLiteral("\u2039"), body_);
  previous_->setObjectName(QStringLiteral("energyPrevious"));
  next_ = new QPushButton(QStringLiteral("\u203A"), body_);
  next_->setObjectName(QStringLiteral("energyNext"));
  for (auto [b, key] : {std::pair{previous_, "chart.previous"}, {next_, "chart.next"}}) {
    b->setAccessibleName(q(T(key)));
    b->setToolTip(q(T(key)));
    b->setFixedWidth(32);
  }
  QObject::connect(previous_, &QPushButton::clicked, previous_, [this] { Step(-1); });
  QObject::connect(next_, &QPushButton::clicked, next_, [this] { Step(1); });
  periodLabel_ = new QLabel(body_);
  periodLabel_->setObjectName(QStringLiteral("energyPeriodLabel"));
  periodLabel_->setTextFormat(Qt::PlainText);
  periodLabel_->setAlignment(Qt::AlignCenter);
  periodLabel_->setMinimumWidth(150);
  QFont strong = periodLabel_->font();
  strong.setBold(true);
  periodLabel_->setFont(strong);
  nav->addWidget(previous_);
  nav->addWidget(periodLabel_, 1);
  nav->addWidget(next_);
  periodBar->addLayout(bar);
  periodBar->addStretch(1);
  periodBar->addLayout(nav);
  outer->addLayout(periodBar);
  // A body 599 wide stacks the two halves of the period bar, one 600 wide keeps them side by side.
  // grid_ is assigned further down; the lambda reads it when a resize arrives, so it must be set
  // before the body is first resized.
  new ResizeWatch(body_, [this, periodBar] {
    const bool narrow = body_->width() < kNarrow;
    periodBar->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    grid_->setHorizontalSpacing(narrow ? 8 : 14);
  });

  status_ = new QLabel(body_);
  status_->setObjectName(QStringLiteral("energyStatus"));
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  status_->hide();
  outer->addWidget(status_);

  // The figures: what, how much, what it cost, and a year before.
  auto* table = new QWidget(body_);
  table->setObjectName(QStringLiteral("energyTotals"));
  table->setAccessibleName(q(T("page.energy.title")));
  auto* grid = grid_ = new QGridLayout(table);
  grid->setContentsMargins(0, 4, 0, 4);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(5);
  grid->setColumnStretch(0, 1);
  const auto header = [&](const std::string& text, int column) {
    auto* l = new QLabel(q(text), table);
    l->setForegroundRole(QPalette::PlaceholderText);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, 0, column);
    return l;
  };
  header(T("energy.column.amount"), 1);
  costHeader_ = header(T("energy.column.cost"), 2);
  beforeHeader_ = header(T("energy.column.year_before"), 3);
  beforeHeader_->setToolTip(q(T("energy.column.year_before.hint")));
  beforeHeader_->setWordWrap(true);
  int line = 1;
  for (std::string_view key : FigureKeys()) {
    const std::string k(key);
    Row row;
    // The two tariffs are parts of the import above them, so they are indented and greyed; the net
    // cost closes the table in bold and takes its name from a text key that differs from its row
    // key.
    const bool part = key == "import_t1" || key == "import_t2";
    row.name = new QLabel(q((part ? "    " : "") + T(key == "net" ? "energy.figure.net_cost" : "energy.figure." + k)), table);
    row.name->setWordWrap(true);
    row.amount = new QLabel(table);
    row.cost = new QLabel(table);
    row.before = new QLabel(table);
    row.amount->setObjectName(q("energyAmount:" + k));
    row.cost->setObjectName(q("energyCost:" + k));
    row.before->setObjectName(q("energyBefore:" + k));
    for (QLabel* l : {row.amount, row.cost, row.before}) {
      l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      l->setTextFormat(Qt::PlainText);
    }
    if (part) {
      for (QLabel* l : {row.name, row.amount, row.cost, row.before}) l->setForegroundRole(QPalette::PlaceholderText);
    } else if (key == "net") {
      QFont bold = row.name->font();
      bold.setBold(true);
      for (QLabel* l : {row.name, row.amount, row.cost, row.before}) l->setFont(bold);
    }
    grid->addWidget(row.name, line, 0);
    grid->addWidget(row.amount, line, 1);
    grid->addWidget(row.cost, line, 2);
    grid->addWidget(row.before, line, 3);
    rows_.emplace(k, row);
    ++line;
  }
  // Beside each other, not across a wide window.
  table->setMaximumWidth(720);
  outer->addWidget(table);
  note_ = new QLabel(q(T("energy.costs.note")), body_);
  note_->setWordWrap(true);
  note_->setForegroundRole(QPalette::PlaceholderText);
  QFont small = note_->font();
  // Nine tenths of the normal size: 10 points become 9.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  note_->setFont(small);
  note_->setMaximumWidth(720);
  outer->addWidget(note_);

  // The history, as the charts draw it.
  chart_ = new widgets::ChartView(body_);
  chart_->Widget()->setObjectName(QStringLiteral("energyChart"));
  chart_->Widget()->setAccessibleName(q(T("energy.history.name")));
  chart_->Widget()->setMinimumSize(300, 240);
  // Its legend under it, wrapping: five series do not fit on one line of a
  // narrow window.
  chart_->SetLegendDrawn(false);
  outer->addWidget(chart_->Widget(), 1);
  chartLegend_ = new QLabel(body_);
  chartLegend_->setObjectName(QStringLiteral("energyChartLegend"));
  chartLegend_->setTextFormat(Qt::RichText);
  chartLegend_->setWordWrap(true);
  chartLegend_->setAlignment(Qt::AlignHCenter);
  outer->addWidget(chartLegend_);
  chartTotal_ = new QLabel(body_);
  chartTotal_->setObjectName(QStringLiteral("energyChartTotal"));
  chartTotal_->setTextFormat(Qt::PlainText);
  outer->addWidget(chartTotal_);

  auto* buttons = new QHBoxLayout();
  export_ = new QPushButton(q(T("energy.export")), body_);
  export_->setObjectName(QStringLiteral("energyExport"));
  // An empty path means that the user cancelled. A failure is told in a box shown with open(),
  // which does not block the page, and the box deletes itself when closed.
  QObject::connect(export_, &QPushButton::clicked, export_, [this] {
    const QString path = QFileDialog::getSaveFileName(window(), q(T("energy.export")),
                                                      q(T("page.energy.title") + " " + periodText(period_, today_) + ".csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    std::string why;
    if (ExportCSV(path, &why)) return;
    auto* box = new QMessageBox(QMessageBox::Warning, q(T("page.energy.title")),
                                q(i18n::Tf("chart.export.failed", path.toStdString(), why)), QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("energyExportFailed"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  metersButton_ = new QPushButton(q(T("energy.meters")), body_);
  metersButton_->setObjectName(QStringLiteral("energyMeters"));
  QObject::connect(metersButton_, &QPushButton::clicked, metersButton_, [this] { OpenMeterPicker(); });
  buttons->addWidget(export_);
  buttons->addStretch(1);
  buttons->addWidget(metersButton_);
  outer->addLayout(buttons);

  // The order counts: the message becomes index 0 and the scrolling body index 1, and updateView()
  // selects the body by that number.
  stack_->addWidget(messageBox_);
  stack_->addWidget(scroll);
  stack_->setCurrentWidget(messageBox_);

  // The timer only gets its interval here; OnShow() starts it and OnHide() stops it, so a hidden
  // page does not read histories on its own.
  refreshTimer_ = new QTimer(stack_);
  refreshTimer_->setInterval(kHistoryRefresh);
  QObject::connect(refreshTimer_, &QTimer::timeout, stack_, [this] {
    // The current period's answers again (a new day, the day's rows).
    std::erase_if(graphs_, [](const auto& g) { return g.first.ends_with("|0|0"); });
    loadPeriod();
  });

  // What the page shows follows the store: the meters' records now, and
  // another server's when the store moves to it.
  QObject::connect(store, &model::DeviceStore::listReset, stack_, [this] {
    // sync() comes first, so that what belonged to another server is gone before the meters are
    // chosen from the new device list, and updateNow() comes last to draw the outcome. Histories
    // are loaded only when the choice changed, since new records alone do not outdate them.
    sync();
    if (chooseMeters()) loadPeriod();
    updateNow();
  });
  QObject::connect(store, &model::DeviceStore::recordsUpdated, stack_, [this](const QList<int>&, bool whole) {
    sync();
    // Changes to single records do not lead to a new choice of meters. updateNow() still runs for
    // them, because the flow and today's part of the figures are taken from the records.
    if (whole && chooseMeters()) loadPeriod();
    updateNow();
  });
  QObject::connect(store, &model::DeviceStore::statusChanged, stack_, [this] {
    sync();
    updateView();
  });
  // The history is drawn again in the new theme's colours.
  widgets::FollowTheme(stack_, [this] { showPlans(); });
  // The first fill, from what the store already holds, so the page has its content before it is
  // shown.
  sync();
  chooseMeters();
  updateNow();
}

EnergyPage::~EnergyPage() = default;

std::shared_ptr<EnergyPage> NewEnergyPage(model::DeviceStore* store, MeterPicks picks) {
  return std::make_shared<EnergyPage>(store, std::move(picks));
}

QWidget* EnergyPage::window() const { return store_ ? store_->Window() : nullptr; }

// Returns nullptr for an empty id as well as for a gone store, so callers can pass a role without
// a meter straight in.
const m::Device* EnergyPage::find(const std::string& id) const { return store_ && !id.empty() ? store_->Find(id) : nullptr; }

// Brings the page over to the store's current server when its generation has moved; otherwise it
// does nothing, which makes it cheap to call at the start of every store signal. It resets the
// state tied to the server and, on a shown page, asks for the set-up and the period again. A
// period that followed today is moved to the new today; one the user went back to stays.
void EnergyPage::sync() {
  if (!store_) return;
  // synced_ makes the first call go through even if the store's generation happens to equal the
  // initial generation_.
  if (synced_ && store_->Generation() == generation_) return;
  // Another server (or the same one made anew): what was read of the last
  // one goes, its requests' answers are dropped.
  synced_ = true;
  generation_ = store_->Generation();
  server_ = store_->Service().GetBackendManager()->ActiveProviderID();
  picked_ = picks_.get ? picks_.get(server_) : std::nullopt;
  remembered_ = picks_.seen ? picks_.seen(server_) : std::nullopt;
  serverMeters_.reset();
  setupAsked_ = false;
  tariffs_.reset();
  tariffsFor_.reset();
  graphs_.clear();
  plans_ = std::make_shared<const std::vector<display::ChartPlan>>();
  error_.clear();
  today_ = energy::LocalToday();
  if (followsToday_) period_ = energy::Period::Of(period_.kind, today_);
  ++loadSeq_;
  // What the last server is still asked counts no more.
  pending_ = 0;
  periodsInFlight_ = 0;
  if (shown_) {
    loadSetup();
    loadPeriod();
  }
}

// Works out again which devices are the meters and tells whether the outcome changed, so that
// callers know whether to load. The server's fresh set-up goes before the remembered one, which
// fills in until loadSetup() has its answer. A change of source alone also counts, as the hint
// depends on it.
bool EnergyPage::chooseMeters() {
  if (!store_) return false;
  const energy::MeterChoice next =
      energy::ChooseMeters(picked_, serverMeters_ ? serverMeters_ : remembered_, store_->Devices());
  const bool changed = next.meters != choice_.meters || next.source != choice_.source;
  choice_ = next;
  return changed;
}

void EnergyPage::OnShow() {
  if (shown_ || !store_) return;
  // Set before sync(), because loadSetup() and loadPeriod() return at once while the page is not
  // shown. If sync() finds another server it asks for the set-up itself, which setupAsked_ then
  // records, so it is not asked twice below.
  shown_ = true;
  store_->SetViewShown(true);
  store_->EnsureLoaded();
  sync();
  chooseMeters();
  updateNow();
  refreshTimer_->start();
  if (!setupAsked_) loadSetup();
  // With the meters known (picked, or the server's set-up as last read),
  // their histories are asked for at once, beside the set-up.
  loadPeriod();
}

// Undoes OnShow(). The guard keeps the calls to SetViewShown() in pairs when the page is hidden
// twice. Requests under way are not cancelled: their answers are still stored and drawn.
void EnergyPage::OnHide() {
  if (!shown_ || !store_) return;
  shown_ = false;
  refreshTimer_->stop();
  store_->SetViewShown(false);
}

// Drops what may have changed, namely the set-up, the prices' owner and the current period's
// answers, and keeps the answers of past periods. The histories are asked for again once the
// set-up has arrived, when no period load is running. On a hidden page nothing is asked now, but
// the cleared setupAsked_ makes the next OnShow() ask.
void EnergyPage::Refresh() {
  if (!store_) return;
  store_->Refresh();
  serverMeters_.reset();
  setupAsked_ = false;
  tariffsFor_.reset();
  std::erase_if(graphs_, [](const auto& g) { return g.first.ends_with("|0|0"); });
  loadSetup();
}

// ------------------------------------------------------------ reading

void EnergyPage::loadSetup() {
  if (!store_ || !shown_) return;
  setupAsked_ = true;
  ++pending_;
  updateControls();
  // The first lambda runs in the background and therefore captures the service, the generation and
  // the deadline, not the page. The second runs back on the page with stack_ as its context and
  // checks the generation again, because the server may have changed meanwhile.
  tasks::RunThen(
      stack_,
      [service = store_->SharedService(), generation = generation_,
       ctx = Context::WithTimeout(Context::Background(), kHistoryDeadline)]() -> base::Result<m::EnergyMeters> {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return std::unexpected(provider.error());
        return (*provider)->GetEnergyMeters(ctx);
      },
      [this, generation = generation_](base::Result<m::EnergyMeters>& meters) {
        if (!store_ || generation != generation_) return;
        --pending_;
        // A server that cannot say has none of its own: its meters are found
        // among its devices.
        serverMeters_ = meters ? *meters : m::EnergyMeters{};
        // Only a real answer that differs from the remembered one is stored. The empty set that
        // stands in for an error is not written, so the preference keeps the last set-up the
        // server gave.
        if (meters && serverMeters_ != remembered_ && picks_.see) picks_.see(server_, *serverMeters_);
        remembered_ = serverMeters_;
        // The histories asked for the meters as last read serve when the
        // server says the same.
        if (chooseMeters() || periodsInFlight_ == 0) loadPeriod();
        updateNow();
      });
}

// Lists the graphs a period needs, one for each of the four meters that exists in the store and
// has a kind with amounts to add up. The battery is left out: it has no history here and shows in
// the live flow. Two roles on one device give the same key twice, which loadPeriod() weeds out.
std::vector<EnergyPage::Wanted> EnergyPage::wanted(const energy::Period& period) const {
  std::vector<Wanted> out;
  for (const std::string* id : {&choice_.meters.Grid, &choice_.meters.Solar, &choice_.meters.Gas, &choice_.meters.Water}) {
    const m::Device* d = find(*id);
    if (!d) continue;
    const m::GraphKind kind = m::GraphKindOf(*d);
    if (kind != m::GraphKind::P1 && kind != m::GraphKind::Energy && kind != m::GraphKind::Counter) continue;
    const m::GraphQuery query = energy::QueryFor(period, kind, today_);
    out.push_back({graphKey(*id, query), *id, query});
  }
  return out;
}

// Finds the answers for a period among those held, with keys built just as in wanted(): same
// query, same today_. A nullptr means "no such meter" or "not fetched yet". The pointers belong to
// `graphs`, so they must be used up before an entry of it is replaced or erased.
energy::PeriodAnswers EnergyPage::answersFor(const energy::Period& period, const Graphs& graphs) const {
  energy::PeriodAnswers a;
  const auto answer = [&](const std::string& id) -> const m::GraphData* {
    const m::Device* d = find(id);
    if (!d) return nullptr;
    const auto it = graphs.find(graphKey(id, energy::QueryFor(period, m::GraphKindOf(*d), today_)));
    return it == graphs.end() ? nullptr : it->second.get();
  };
  a.grid = answer(choice_.meters.Grid);
  if (const m::Device* g = find(choice_.meters.Grid)) a.gridTwoTariffs = m::GraphKindOf(*g) == m::GraphKind::P1;
  a.solar = answer(choice_.meters.Solar);
  a.gas = answer(choice_.meters.Gas);
  a.water = answer(choice_.meters.Water);
  return a;
}

void EnergyPage::loadPeriod() {
  // Only once it is known which meters: the user's, or the server's (now,
  // or as last read).
  if (!store_ || !shown_ || (!picked_ && !serverMeters_ && !remembered_)) return;
  // Marks this load as the newest. Its callback compares the number with loadSeq_ and does not
  // draw if another load, or a change of server, came after it.
  const std::uint64_t seq = ++loadSeq_;
  // The history shown for a day is its month's.
  const energy::Period shownHistory = period_.kind == PeriodKind::Day ? energy::Period::Of(PeriodKind::Month, period_.First()) : period_;
  // The totals compare with a year earlier, so both periods are fetched together. Keys already in
  // graphs_ are dropped, which makes stepping back to a period seen before cheap.
  std::vector<Wanted> need = wanted(period_);
  for (Wanted& w : wanted(period_.YearBefore())) need.push_back(std::move(w));
  std::erase_if(need, [&](const Wanted& w) { return graphs_.contains(w.key); });
  // unique() removes only equal neighbours, hence the sort. If device 29 is both the grid and the
  // solar meter, its key stands here twice and is fetched once.
  std::sort(need.begin(), need.end(), [](const Wanted& a, const Wanted& b) { return a.key < b.key; });
  need.erase(std::unique(need.begin(), need.end(), [](const Wanted& a, const Wanted& b) { return a.key == b.key; }),
             need.end());
  // The prices are asked for one meter: the grid's, else the gas meter's, else the water meter's,
  // which may be an empty id. tariffsFor_ is an optional so that "asked with an empty id" differs
  // from "not asked yet".
  const std::string tariffMeter = !choice_.meters.Grid.empty() ? choice_.meters.Grid
                                  : !choice_.meters.Gas.empty() ? choice_.meters.Gas
                                                                : choice_.meters.Water;
  const bool askTariffs = !tariffsFor_ || *tariffsFor_ != tariffMeter;
  graphRequests_ += static_cast<int>(need.size());

  // What the background needs to plan the history: the answers held, the
  // records' today, the periods and where each meter's answer is.
  struct Input {
    Graphs held;
    energy::TodayReadings readings;
    energy::CivilDay today;
    energy::Period history, historyBefore;
    std::vector<std::pair<std::string, m::GraphKind>> meters;  // grid, solar, gas, water (empty id: none)
  };
  Input in;
  // This copies the map but not the graphs, which are shared and constant. The background can read
  // them while the page replaces or erases its own entries.
  in.held = graphs_;
  in.readings = energy::ReadingsOf(choice_.meters, [this](const std::string& id) { return find(id); });
  in.today = today_;
  in.history = shownHistory;
  in.historyBefore = shownHistory.YearBefore();
  for (const std::string* id : {&choice_.meters.Grid, &choice_.meters.Solar, &choice_.meters.Gas, &choice_.meters.Water}) {
    // A meter missing from the store still gets an entry, with an empty id, because the background
    // picks the four by position: 0 grid, 1 solar, 2 gas, 3 water.
    const m::Device* d = find(*id);
    in.meters.emplace_back(d ? *id : std::string(), d ? m::GraphKindOf(*d) : m::GraphKind::None);
  }
  struct Answer {
    Graphs fetched;
    std::optional<base::Error> error;
    // Two levels: the outer one is empty when the prices were not asked, the inner one when the
    // server has none. Only an answered question is remembered in tariffsFor_, so a run that found
    // no provider asks again next time.
    std::optional<std::optional<m::EnergyTariffs>> tariffs;
    std::vector<display::ChartPlan> plans;
    std::optional<energy::CivilDay> serverToday;
  };
  ++pending_;
  ++periodsInFlight_;
  updateControls();
  // The work between here and the callback uses its captures alone and touches no member of the
  // page. Fetching, adding up and thinning the chart all happen there, so that a long history does
  // not hold up the window.
  tasks::RunThen(
      stack_,
      [service = store_->SharedService(), generation = generation_, need, askTariffs, tariffMeter, in = std::move(in),
       ctx = Context::WithTimeout(Context::Background(), kHistoryDeadline)]() {
        Answer a;
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) {
          a.error = provider.error();
          return a;
        }
        if (askTariffs) {
          // A server that cannot say its prices has none: figures without costs.
          auto t = (*provider)->GetEnergyTariffs(ctx, tariffMeter);
          a.tariffs = t ? *t : std::optional<m::EnergyTariffs>{};
        }
        for (const Wanted& w : need) {
          auto g = (*provider)->GetGraph(ctx, w.id, w.query);
          // A meter that fails does not stop the others: the first error is kept for the status
          // line and the loop goes on.
          if (!g) {
            if (!a.error) a.error = g.error();
            continue;
          }
          a.fetched.emplace(w.key, std::make_shared<const m::GraphData>(std::move(*g)));
        }
        // Fresh answers replace held ones under the same key.
        Graphs all = in.held;
        for (const auto& [k, g] : a.fetched) all[k] = g;
        // The server's today: the last day of its answers of the current
        // period (each ends with today's row).
        std::optional<energy::CivilDay> seen;
        // Takes the latest day found: answers that end on 2 and 3 March give 3 March. With no
        // answer of the current period, `seen` stays empty, the page's own day is used, and the
        // callback leaves today_ alone.
        for (const auto& [k, g] : all)
          if (k.ends_with("|0|0"))
            if (auto last = energy::LastDay(*g); last && (!seen || *last > *seen)) seen = last;
        const energy::CivilDay today = seen.value_or(in.today);
        a.serverToday = seen;
        // The background's counterpart of answersFor(): it looks in the copied map, with the day
        // found above and the kinds noted before the start, since the store must not be read from
        // here.
        const auto answersOf = [&](const energy::Period& p) {
          energy::PeriodAnswers pa;
          const auto of = [&](std::size_t i) -> const m::GraphData* {
            const auto& [id, kind] = in.meters[i];
            if (id.empty() || kind == m::GraphKind::None) return nullptr;
            const auto it = all.find(graphKey(id, energy::QueryFor(p, kind, today)));
            return it == all.end() ? nullptr : it->second.get();
          };
          pa.grid = of(0);
          pa.gridTwoTariffs = in.meters[0].second == m::GraphKind::P1;
          pa.solar = of(1);
          pa.gas = of(2);
          pa.water = of(3);
          return pa;
        };
        const auto bars = energy::HistoryOf(
            in.history, energy::DailyFigures(in.history, today, answersOf(in.history), in.readings));
        // The year before gets empty readings, because the live records speak of today and would
        // add today's amounts to a past period.
        const auto before = energy::HistoryOf(
            in.historyBefore,
            energy::DailyFigures(in.historyBefore, today, answersOf(in.historyBefore), energy::TodayReadings{}));
        a.plans.push_back(energy::PlanHistory(in.history, bars));
        if (display::ChartPlan b = energy::PlanYearBefore(before); !b.Empty()) a.plans.push_back(std::move(b));
        // showPlans() takes the label and the total from the first plan, so it must be this
        // period's and hold something. If it is empty, the year before's line is dropped with it.
        if (!a.plans.front().Empty()) display::ReduceForDrawing(a.plans, 1024);
        else a.plans.clear();
        return a;
      },
      [this, seq, generation = generation_, tariffMeter, askTariffs](Answer& a) {
        if (!store_ || generation != generation_) return;
        --pending_;
        --periodsInFlight_;
        // Answers of a period left meanwhile are kept for when it comes back.
        for (auto& [k, g] : a.fetched) graphs_[k] = std::move(g);
        if (askTariffs && a.tariffs) {
          tariffs_ = *a.tariffs;
          tariffsFor_ = tariffMeter;
        }
        // A newer load will draw; here the controls alone are brought up to date, as the count of
        // pending requests has changed.
        if (seq != loadSeq_) {
          updateControls();
          return;
        }
        // An error that the window's banner already shows is not repeated in the page's status
        // line, and a run without errors clears the last message.
        error_ = a.error ? (model::ShownByBanner(*a.error) ? std::string() : i18n::Tf("energy.error", *a.error))
                         : std::string();
        // The server's calendar wins over the local clock. If it is 1 March here and still 29
        // February there, a page following today moves back to that day and loads again; the month
        // view moves from March to February. It ends there, because today_ now agrees with the
        // server. A period that stays the same is simply drawn.
        if (a.serverToday && *a.serverToday != today_) {
          today_ = *a.serverToday;
          if (followsToday_) {
            const energy::Period moved = energy::Period::Of(period_.kind, today_);
            if (moved != period_) {
              period_ = moved;
              loadPeriod();
              return;
            }
          }
        }
        plans_ = std::make_shared<const std::vector<display::ChartPlan>>(std::move(a.plans));
        showPlans();
        updateNow();
      });
}

// ------------------------------------------------------------ showing

void EnergyPage::SetPeriodKind(PeriodKind kind) {
  // A click on the checked button has unchecked it, so the checks are set again even though the
  // period stays.
  if (kind == period_.kind) {
    updateControls();
    return;
  }
  // The new kind's period around the one shown: its day, month or year.
  period_ = energy::Period::Of(kind, followsToday_ ? today_ : period_.First());
  followsToday_ = period_.Contains(today_);
  // The old chart belongs to another period, so it is taken away at once; the figures are redrawn
  // from the answers held, and loadPeriod() brings the new chart.
  plans_ = std::make_shared<const std::vector<display::ChartPlan>>();
  showPlans();
  updateNow();
  loadPeriod();
}

void EnergyPage::Step(int by) {
  energy::Period next = period_.Step(by);
  // No period that begins after today: on 15 May the month can't go on to June, whose first day is
  // later. updateControls() disables the next button by the same rule.
  if (next.First() > today_) return;
  period_ = next;
  followsToday_ = period_.Contains(today_);
  plans_ = std::make_shared<const std::vector<display::ChartPlan>>();
  showPlans();
  updateNow();
  loadPeriod();
}

void EnergyPage::SetPicked(const std::optional<m::EnergyMeters>& picked) {
  // A nullopt gives the choice back to the server's set-up or, without one, to what is found among
  // the devices. picked_ must be set before chooseMeters(), which reads it. Answers already held
  // for the new meters are not fetched again.
  picked_ = picked;
  if (picks_.set) picks_.set(server_, picked);
  chooseMeters();
  updateNow();
  loadPeriod();
}

void EnergyPage::OpenMeterPicker() {
  if (!store_) return;
  // The dialog starts from the meters in use, whether picked, set up by the server or found, so
  // saving it unchanged turns these into the user's pick.
  auto* dialog = new EnergyMetersDialog(window() ? window() : stack_, store_->Devices(), choice_.meters,
                                        [this](const std::optional<m::EnergyMeters>& picked) { SetPicked(picked); });
  store_->BindDialog(dialog);
  dialog->open();
}

// Redraws from what is at hand, without asking the server. updateFigures() must come before
// updateControls(), which reads figures_ to decide on the "no data" text and on the export button.
void EnergyPage::updateNow() {
  if (!store_) return;
  const energy::DeviceLookup lookup = [this](const std::string& id) { return find(id); };
  flow_ = energy::FlowOf(choice_.meters, lookup);
  flowView_->Show(flow_);
  updateFigures();
  updateControls();
  updateView();
}

void EnergyPage::updateFigures() {
  const energy::DeviceLookup lookup = [this](const std::string& id) { return find(id); };
  const energy::TodayReadings readings = energy::ReadingsOf(choice_.meters, lookup);
  figures_ = energy::TotalsOf(period_, today_, answersFor(period_, graphs_), readings);
  const energy::Period earlier = period_.YearBefore();
  const energy::PeriodAnswers beforeAnswers = answersFor(earlier, graphs_);
  before_.reset();
  // Without any answer for the year before, before_ stays empty and its column is hidden. Answers
  // that hold no import, solar, gas or water amount count as none too, so the column does not
  // appear with blanks.
  if (beforeAnswers.grid || beforeAnswers.solar || beforeAnswers.gas || beforeAnswers.water) {
    // Only a year before the server has figures of.
    const energy::Figures earlierFigures = energy::YearBeforeTotals(period_, today_, beforeAnswers);
    if (earlierFigures.import || earlierFigures.solar || earlierFigures.gas || earlierFigures.water)
      before_ = earlierFigures;
  }
  const bool priced = tariffs_.has_value();
  const energy::Costs costs = priced ? energy::CostsOf(figures_, *tariffs_) : energy::Costs{};
  const std::string currency = tariffs_ ? tariffs_->Currency : std::string();

  const auto amount = [](std::string_view key, const energy::Figures& f) -> std::optional<std::string> {
    const auto kwh = [](const std::optional<double>& v) {
      return v ? std::optional<std::string>(energy::KilowattHours(*v)) : std::nullopt;
    };
    const auto m3 = [](const std::optional<double>& v) {
      return v ? std::optional<std::string>(energy::CubicMetres(*v)) : std::nullopt;
    };
    if (key == "import") return kwh(f.import);
    // The first tariff shows only beside a second one; alone it would repeat the import.
    if (key == "import_t1") return f.importT2 ? kwh(f.importT1) : std::nullopt;
    if (key == "import_t2") return kwh(f.importT2);
    if (key == "export") return kwh(f.exportTotal);
    if (key == "solar") return kwh(f.solar);
    if (key == "self_consumed") return kwh(f.selfConsumed);
    if (key == "self_sufficiency")
      return f.selfSufficiency ? std::optional<std::string>(energy::Percent(*f.selfSufficiency * 100)) : std::nullopt;
    if (key == "gas") return m3(f.gas);
    if (key == "water") return m3(f.water);
    return std::nullopt;
  };
  const auto cost = [&](std::string_view key) -> std::optional<double> {
    if (!priced) return std::nullopt;
    if (key == "import") return costs.import;
    if (key == "import_t1") return figures_.importT1 && figures_.importT2 ? std::optional(*figures_.importT1 * tariffs_->ImportT1) : std::nullopt;
    if (key == "import_t2") return figures_.importT2 ? std::optional(*figures_.importT2 * tariffs_->ImportT2) : std::nullopt;
    // What is earned by feeding in stands in the cost column as a negative amount: a credit of
    // 3.20 is shown as -3.20.
    if (key == "export") return costs.exportCredit ? std::optional(-*costs.exportCredit) : std::nullopt;
    if (key == "solar") return costs.solar;
    if (key == "gas") return costs.gas;
    if (key == "water") return costs.water;
    if (key == "net") return costs.net;
    return std::nullopt;
  };
  // The year before is priced with the tariffs held now, so the two net costs differ by
  // consumption and not by a change of prices.
  const energy::Costs beforeCosts = before_ && priced ? energy::CostsOf(*before_, *tariffs_) : energy::Costs{};
  for (auto& [key, row] : rows_) {
    const auto a = amount(key, figures_);
    const auto c = cost(key);
    // A row shows when it has an amount. The net cost has none, so it goes by its cost, and its
    // year-before cell holds money instead of a quantity.
    const bool shown = a.has_value() || (key == "net" && c.has_value());
    std::optional<std::string> b = before_ ? amount(key, *before_) : std::nullopt;
    if (key == "net" && beforeCosts.net) b = energy::Money(*beforeCosts.net, currency);
    row.amount->setText(a ? q(*a) : QString());
    row.cost->setText(c ? q(energy::Money(*c, currency)) : QString());
    row.before->setText(b ? q(*b) : QString());
    for (QLabel* l : {row.name, row.amount, row.cost, row.before}) l->setVisible(shown);
  }
  const bool anyCost = priced;
  costHeader_->setVisible(anyCost);
  // Runs after the loop above, which made whole rows visible or hidden: the name's visibility
  // tells whether the row is in use, and the cost cell follows it only when there are prices.
  // isVisibleTo(body_) leaves out whether the page itself is on screen, so this also works while
  // it is hidden.
  for (auto& [key, row] : rows_) row.cost->setVisible(anyCost && row.name->isVisibleTo(body_));
  // The panels' line only beside the panels' figure.
  note_->setText(q(T(figures_.solar ? "energy.costs.note" : "energy.costs.note_plain")));
  note_->setVisible(anyCost);
  const bool anyBefore = before_.has_value();
  beforeHeader_->setVisible(anyBefore);
  for (auto& [key, row] : rows_) row.before->setVisible(anyBefore && row.name->isVisibleTo(body_));
}

void EnergyPage::showPlans() {
  // front() is allowed here because loadPeriod() stores either no plans or a first plan that is
  // not empty. A day uses the month's range, as its chart is that of its month.
  if (!plans_->empty()) {
    // A year before's line goes by its name; this period's series by theirs.
    std::vector<std::string> names = {plans_->front().plots.front().label, T("energy.history.year_before")};
    chart_->Show(plans_, names, period_.kind == PeriodKind::Year ? m::GraphRange::Year : m::GraphRange::Month);
    chartTotal_->setText(q(plans_->front().total));
  } else {
    chartTotal_->clear();
  }
  // Each series a coloured square and its name, which breaks only between
  // two of them.
  QStringList entries;
  for (const auto& [name, colour] : chart_->Legend()) {
    QString words = name.toHtmlEscaped();
    // Comes after the escaping, which would otherwise turn the "&" of "&nbsp;" into text. "Solar
    // used" becomes "Solar&nbsp;used" and stays on one line.
    words.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    entries << QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2").arg(colour.name(QColor::HexRgb), words);
  }
  chartLegend_->setText(entries.join(QStringLiteral(" &nbsp; ")));
  chartLegend_->setVisible(!plans_->empty() && !entries.isEmpty());
  chart_->Widget()->setVisible(!plans_->empty());
  chartTotal_->setVisible(!plans_->empty());
  updateControls();
}

void EnergyPage::updateControls() {
  for (const auto& [kind, b] : kinds_) b->setChecked(kind == period_.kind);
  periodLabel_->setText(q(periodText(period_, today_)));
  next_->setEnabled(period_.Step(1).First() <= today_);
  QString status;
  // An error goes before "loading", and "no data" is said only when nothing is under way and there
  // is neither a chart nor a figure.
  if (!error_.empty()) status = q(error_);
  else if (Loading()) status = q(T("energy.loading"));
  else if (plans_->empty() && !figures_.import && !figures_.solar && !figures_.gas && !figures_.water)
    status = q(T("energy.no_data"));
  // This runs on every update from the store, so ShowStatus() is called only when the words
  // changed.
  if (status != status_->text()) widgets::ShowStatus(status_, status);
  status_->setVisible(!status.isEmpty());
  hint_->setVisible(choice_.source == energy::MeterSource::Automatic && ServerHasNone());
  export_->setEnabled(figures_.import || figures_.solar || figures_.gas || figures_.water);
}

bool EnergyPage::ShowingFigures() const { return stack_->currentWidget() != messageBox_; }

void EnergyPage::updateView() {
  if (!store_) return;
  // A meter counts only if the store has its device. The battery is enough to show the page, for
  // the flow's sake, although it adds no figure to the table.
  const bool anyMeter = find(choice_.meters.Grid) || find(choice_.meters.Solar) || find(choice_.meters.Gas) ||
                        find(choice_.meters.Water) || find(choice_.meters.Battery);
  if (anyMeter) {
    stack_->setCurrentIndex(1);
    return;
  }
  QString text;
  switch (store_->State()) {
    case model::DeviceStore::Status::Idle:
    case model::DeviceStore::Status::Loading: text = q(T("device.loading")); break;
    case model::DeviceStore::Status::Failed:
      text = q(model::ShownByBanner(*store_->LoadError()) ? T("device.offline")
                                                          : i18n::Tf("device.error", *store_->LoadError()));
      break;
    case model::DeviceStore::Status::Ready: text = q(T("energy.none")); break;
  }
  // While the store has no usable meter, its state picks the message; the same text is not set
  // twice.
  if (text != messageLabel_->text()) widgets::ShowStatus(messageLabel_, text);
  stack_->setCurrentWidget(messageBox_);
}

// ------------------------------------------------------------ reading back

QString EnergyPage::AmountText(std::string_view figure) const {
  // Gives an empty text for an unknown key and for a hidden row alike, so what is read back
  // matches what the user can see. CostText() and BeforeText() test their own cell, since a column
  // can be hidden while its row shows.
  const auto it = rows_.find(figure);
  return it == rows_.end() || !it->second.name->isVisibleTo(body_) ? QString() : it->second.amount->text();
}
QString EnergyPage::CostText(std::string_view figure) const {
  const auto it = rows_.find(figure);
  return it == rows_.end() || !it->second.cost->isVisibleTo(body_) ? QString() : it->second.cost->text();
}
QString EnergyPage::BeforeText(std::string_view figure) const {
  const auto it = rows_.find(figure);
  return it == rows_.end() || !it->second.before->isVisibleTo(body_) ? QString() : it->second.before->text();
}
bool EnergyPage::RowShown(std::string_view figure) const {
  const auto it = rows_.find(figure);
  return it != rows_.end() && it->second.name->isVisibleTo(body_);
}

bool EnergyPage::ExportCSV(const QString& path, std::string* error) const {
  const energy::DeviceLookup lookup = [this](const std::string& id) { return find(id); };
  // The export covers the period chosen, so for a day it holds that day, while the chart on the
  // page shows the month around it. It uses the answers held now and asks the server for nothing.
  const energy::Period history = period_;
  const auto days = energy::DailyFigures(history, today_, answersFor(history, graphs_),
                                         energy::ReadingsOf(choice_.meters, lookup));
  const std::string csv = energy::HistoryCSV(energy::HistoryOf(history, days), energy::Totals(days), tariffs_);
  const auto failed = widgets::WriteReplacing(path, QByteArray::fromStdString(csv));
  // `error` may be null, and it is left as it was when the file is written.
  if (failed && error) *error = *failed;
  return !failed;
}

}  // namespace nidora::pages
