// A sensor's chart as a person meets it: opened from the card's history
// button, its ranges asked of the server, the summary a screen reader
// hears, the crosshair by keyboard, a second sensor compared, the CSV.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QTest>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "backend/domoticz/answers.h"
#include "controllable_provider.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "modules/modules.h"
#include "pages/device_category_page.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"

using namespace nidora;
using nidora::testing::ControllableProvider;
using nidora::testing::WaitUntil;
using models::Device;
using models::GraphRange;

namespace {

// The unit is free to choose because the compare menu goes by it; the reading stays 70.2 whatever
// the unit, so a summary that quotes other numbers must have taken them from the graph answer.
Device thermometer(std::string id, std::string name, std::string unit) {
  Device d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Type = std::string(models::kTypeSensorTemp);
  d.Status = "off";
  d.Value = models::Value::Float(70.2);
  d.Unit = std::move(unit);
  d.SetMeta(models::kMetaGraph, models::Value::Text("temp"));
  return d;
}

// The recorded answers of the live server, by range.
base::Result<models::GraphData> recorded(const models::GraphQuery& q) {
  // Day and Month have their own file and every other range falls through to the year, so a query
  // for a week would get the yearly answer as well.
  const char* file = q.range == GraphRange::Day     ? "live/d02_graph_temp_day.json"
                     : q.range == GraphRange::Month ? "live/d02_graph_temp_month.json"
                                                    : "live/d02_graph_temp_year.json";
  // Decoding with the backend's own DecodeGraph gives the dialog the same structure a live answer
  // would, and a file that does not decode comes back as an error Result instead of an empty
  // chart.
  return backend::domoticz::DecodeGraph(nidora::testing::fixture(file));
}

// A thermometer's day of `count` readings a minute apart at 20 °C, but for
// one at 80 °C at `spike`.
models::GraphData longDay(std::size_t count, std::size_t spike) {
  models::GraphData g;
  models::GraphColumn te;
  for (std::size_t i = 0; i < count; ++i) {
    g.times.push_back(1'797'000'000 + static_cast<std::int64_t>(i) * 60);
    te.points.push_back(static_cast<std::uint32_t>(i));
    te.values.push_back(i == spike ? 80 : 20);
  }
  g.columns.emplace_back("te", std::move(te));
  return g;
}

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<ControllableProvider>();
    service = nidora::testing::ServiceOf(provider);
    ASSERT_NE(service, nullptr);
    store = std::make_unique<model::DeviceStore>(service);
    store->SetWindow(&window);
    window.resize(1000, 700);
    window.show();
    widgets::ChartDialog::SetRangeMemory(nullptr, nullptr);
  }
  void TearDown() override {
    widgets::ChartDialog::SetPlanningHook(nullptr);
    for (auto* d : window.findChildren<widgets::ChartDialog*>()) d->close();
    tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    store.reset();
  }
  // The dialog once its chart (or its message) is shown.
  widgets::ChartDialog* loaded() {
    widgets::ChartDialog* dialog = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      auto all = window.findChildren<widgets::ChartDialog*>();
      dialog = all.isEmpty() ? nullptr : all.back();
      return dialog && !dialog->Loading();
    }));
    return dialog;
  }

  // Members are destroyed in reverse order, which would take the window before the store that was
  // given its address; TearDown therefore resets the store while the window still exists.
  std::shared_ptr<ControllableProvider> provider;
  std::shared_ptr<backend::Service> service;
  std::unique_ptr<model::DeviceStore> store;
  QMainWindow window;
};

// Whether every label along the chart's time axis is written in `pattern`
// (a regular expression), and there is at least one.
bool timeLabelsAre(widgets::ChartDialog* dialog, const char* pattern) {
  const QStringList labels = dialog->View()->TimeLabels();
  const QRegularExpression re(QString::fromUtf8(pattern));
  return !labels.isEmpty() && std::all_of(labels.begin(), labels.end(), [&](const QString& l) {
    return re.match(l).hasMatch();
  });
}

}  // namespace

TEST_F(ChartTest, ATemperatureChartFromTheCardInFahrenheit) {
  provider->graph = [](const std::string&, const models::GraphQuery& q) { return recorded(q); };
  provider->SetDevices({thermometer("13", "Living Temp", "°F"), thermometer("21", "Outside", "°F"),
                        thermometer("30", "Sauna", "°C")});
  auto page = pages::NewTemperaturesPage(store.get());
  page->SetWindow(&window);
  page->Content()->setParent(&window);
  page->Content()->resize(1000, 700);
  page->Content()->show();
  page->OnShow();
  widgets::DeviceCard* card = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->isVisible() && c->GetDevice().ID == "13") card = c;
    return card != nullptr;
  }));
  // The history button of a sensor opens its chart.
  ASSERT_TRUE(card->DoAction(QStringLiteral("History")));
  auto* dialog = loaded();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(provider->GraphQueries().back().first, "13");
  EXPECT_EQ(provider->GraphQueries().back().second.range, GraphRange::Day);
  const QString said = dialog->View()->Widget()->accessibleDescription();
  EXPECT_TRUE(said.startsWith("Temperature, day: minimum 17.4 °F, maximum 23.5 °F, latest 21.2 °F")) << said.toStdString();
  EXPECT_EQ(dialog->RangeButton(GraphRange::Week), nullptr) << "a thermometer has no week";

  // The keyboard moves the crosshair; the description follows it.
  dialog->View()->Widget()->setFocus();
  QTest::keyClick(dialog->View()->Widget(), Qt::Key_Home);
  EXPECT_EQ(dialog->View()->Cursor(), 0);
  EXPECT_TRUE(dialog->View()->Widget()->accessibleDescription().endsWith("14/12/2026 07:35: 19.4 °F"))
      << dialog->View()->Widget()->accessibleDescription().toStdString();
  QTest::keyClick(dialog->View()->Widget(), Qt::Key_Right);
  EXPECT_EQ(dialog->View()->Cursor(), 1);
  QTest::keyClick(dialog->View()->Widget(), Qt::Key_End);
  EXPECT_EQ(dialog->View()->Cursor(), 299);

  // The range buttons ask for their range.
  QTest::mouseClick(dialog->RangeButton(GraphRange::Month), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_EQ(provider->GraphQueries().back().second.range, GraphRange::Month);
  EXPECT_TRUE(dialog->RangeButton(GraphRange::Month)->isChecked());
  EXPECT_FALSE(dialog->RangeButton(GraphRange::Day)->isChecked());
  EXPECT_TRUE(dialog->View()->Widget()->accessibleDescription().startsWith("Average, month: "));
  EXPECT_TRUE(timeLabelsAre(dialog, "^\\d\\d/\\d\\d$")) << "the days as the tooltip writes them, not the toolkit's M/d/yy: "
                                                       << dialog->View()->TimeLabels().join(' ').toStdString();
  auto* previous = dialog->findChild<QPushButton*>("chartPrevious");
  ASSERT_TRUE(previous && previous->isVisible());
  QTest::mouseClick(previous, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_EQ(provider->GraphQueries().back().second.back, 1) << "the month before";
  QTest::mouseClick(dialog->RangeButton(GraphRange::Year), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_EQ(provider->GraphQueries().back().second.range, GraphRange::Year);
  EXPECT_EQ(provider->GraphQueries().back().second.back, 0) << "another range starts at its current period";
  EXPECT_TRUE(timeLabelsAre(dialog, "^(\\d\\d/\\d\\d|\\S+ \\d{4})$")) << "days as above, or months by name: "
                                                  << dialog->View()->TimeLabels().join(' ').toStdString();

  // Compare: the other °F thermometer is offered, the °C one is not; ticking
  // it draws its series too.
  const auto series = [&] { return dialog->View()->SeriesCount(); };
  const auto before = series();
  auto* compare = dialog->findChild<QPushButton*>("chartCompare");
  ASSERT_NE(compare, nullptr);
  QStringList offered;
  for (QAction* a : compare->menu()->actions()) offered << a->text();
  EXPECT_EQ(offered, QStringList{"Outside"});
  compare->menu()->actions().front()->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading() && dialog->Plans().size() == 2; }));
  EXPECT_EQ(series(), before + 1);
  EXPECT_EQ(provider->GraphQueries().back().first, "21");
  EXPECT_TRUE(dialog->View()->LegendShown());

  // CSV: the time, the sensor's series and the compared one, a row a day.
  QTemporaryDir dir;
  const QString path = dir.filePath("chart.csv");
  ASSERT_TRUE(dialog->ExportCSV(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  EXPECT_EQ(lines.front(),
            "time,Living Temp: Minimum–maximum low (°F),Living Temp: Minimum–maximum high (°F),Living Temp: Average "
            "(°F),Outside: Average (°F)")
      << "each column names its sensor";
  EXPECT_EQ(lines.size(), 1 + 31 + 1) << "a header, 31 days and the final newline";
  EXPECT_TRUE(lines[31].startsWith("2026-12-15 00:00,17.4,22.1,")) << lines[31].toStdString();
  std::string why;
  EXPECT_FALSE(dialog->ExportCSV(dir.filePath("missing/dir/chart.csv"), &why));
  EXPECT_FALSE(why.empty());
  // PNG: the chart as printed, under its title, wherever the crosshair is.
  EXPECT_EQ(dialog->ExportTitle(),
            "Living Temp — Year, " + widgets::PeriodText(GraphRange::Year, 0, QDate::currentDate()));
  dialog->View()->SetCursor(0);
  ASSERT_TRUE(dialog->ExportPNG(dir.filePath("chart.png")));
  EXPECT_GT(QFile(dir.filePath("chart.png")).size(), 1000);
  dialog->View()->SetCursor(20);
  ASSERT_TRUE(dialog->ExportPNG(dir.filePath("moved.png")));
  const QImage png(dir.filePath("chart.png")), moved(dir.filePath("moved.png"));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png, moved) << "no crosshair nor its text in the picture";
  const QImage shown = dialog->View()->Widget()->grab().toImage();
  EXPECT_NE(shown, dialog->View()->Picture().toImage()) << "the crosshair is on the screen";
  EXPECT_EQ(png.width(), shown.width());
  ASSERT_GT(png.height(), shown.height() + 20) << "a title above the chart";
  // The title's band has text in it.
  QSet<QRgb> colours;
  for (int x = 0; x < png.width(); ++x)
    for (int y = 0; y < png.height() - shown.height(); ++y) colours.insert(png.pixel(x, y));
  EXPECT_GT(colours.size(), 2);
  page->OnHide();
}

// The range buttons react to being checked however it happens: a screen
// reader's "Toggle" (the one action of a checkable button) and the keyboard
// load the range like a click does, and one range is checked at a time.
TEST_F(ChartTest, ARangeCheckedByAScreenReaderLoadsItAndIsTheOnlyOneChecked) {
  provider->graph = [](const std::string&, const models::GraphQuery& q) { return recorded(q); };
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°C"),
                                          service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  const auto checked = [&] {
    std::vector<GraphRange> on;
    for (GraphRange r : {GraphRange::Day, GraphRange::Month, GraphRange::Year})
      if (dialog->RangeButton(r)->isChecked()) on.push_back(r);
    return on;
  };
  ASSERT_EQ(checked(), std::vector<GraphRange>{GraphRange::Day});
  struct Step {
    GraphRange button;
    bool key;  // Space on the focused button, else the accessible "Toggle"
    GraphRange shown;
    std::size_t asked;  // graph requests so far
  };
  const Step steps[] = {
      {GraphRange::Month, false, GraphRange::Month, 2},
      {GraphRange::Month, false, GraphRange::Month, 2},  // the checked one stays checked, nothing asked
      {GraphRange::Year, true, GraphRange::Year, 3},
      {GraphRange::Day, false, GraphRange::Day, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(models::GraphRangeKey(s.button)) + (s.key ? " by key" : " toggled"));
    QPushButton* b = dialog->RangeButton(s.button);
    if (s.key) {
      b->setFocus();
      QTest::keyClick(b, Qt::Key_Space);
    } else {
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(b);
      ASSERT_NE(button, nullptr);
      ASSERT_NE(button->actionInterface(), nullptr);
      ASSERT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
      button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    }
    ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading() && provider->GraphQueries().size() == s.asked; }));
    ASSERT_TRUE(nidora::testing::Settle());
    EXPECT_EQ(provider->GraphQueries().size(), s.asked);
    EXPECT_EQ(provider->GraphQueries().back().second.range, s.shown);
    EXPECT_EQ(dialog->Range(), s.shown);
    EXPECT_EQ(checked(), std::vector<GraphRange>{s.shown});
  }
}

// The period label says which days are shown: the server's current month
// and year are the month and year up to today, an earlier one is its
// calendar month or year, and the row the server adds for the day after an
// earlier period is not shown.
TEST_F(ChartTest, TheMonthAndYearSayWhichDaysTheyShow) {
  struct Case {
    QDate today;
    GraphRange range;
    int back;
    const char* english;
    const char* italian;
  };
  const Case cases[] = {
      {QDate(2026, 12, 15), GraphRange::Month, 0, "15 Nov 2026 \u2013 15 Dec 2026", "15 nov 2026 \u2013 15 dic 2026"},
      {QDate(2027, 1, 3), GraphRange::Month, 1, "December 2026", "dicembre 2026"},
      {QDate(2027, 3, 31), GraphRange::Month, 1, "February 2027", "febbraio 2027"},
      {QDate(2027, 1, 3), GraphRange::Year, 0, "3 Jan 2026 \u2013 3 Jan 2027", "3 gen 2026 \u2013 3 gen 2027"},
      {QDate(2027, 1, 3), GraphRange::Year, 2, "2025", "2025"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString() + " back " + std::to_string(c.back));
    i18n::SetLanguage("it");
    EXPECT_EQ(widgets::PeriodText(c.range, c.back, c.today), QString::fromUtf8(c.italian));
    i18n::SetLanguage("en");
    EXPECT_EQ(widgets::PeriodText(c.range, c.back, c.today), QString::fromUtf8(c.english));
  }

  // Last month as the server answers it: each of its days and the day after.
  const QDate today = QDate::currentDate();
  const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
  provider->graph = [first](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    if (q.range != GraphRange::Month || q.back == 0) return recorded(q);
    std::string body = R"({"status":"OK","result":[)";
    for (QDate d = first; d <= first.addMonths(1); d = d.addDays(1))
      body += R"({"d":")" + d.toString(Qt::ISODate).toStdString() + R"(","te":20.5,"tm":18.0,"ta":19.2},)";
    body.back() = ']';
    return backend::domoticz::DecodeGraph(body + "}");
  };
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°C"),
                                          service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  auto* period = dialog->findChild<QLabel*>("chartPeriod");
  ASSERT_NE(period, nullptr);
  dialog->SetRange(GraphRange::Month);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_EQ(period->text(), widgets::PeriodText(GraphRange::Month, 0, today));
  EXPECT_TRUE(period->text().contains(QString::number(today.year())));
  dialog->Step(1);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_EQ(period->text(), QLocale("en").toString(first, "MMMM yyyy"));
  ASSERT_FALSE(dialog->Plans().empty());
  const auto& days = dialog->Plans().front().plots.front().x;
  ASSERT_EQ(days.size(), static_cast<std::size_t>(first.daysInMonth())) << "the day after the month is left out";
  EXPECT_EQ(display::ChartTime(days.back()).substr(0, 10),
            first.addDays(first.daysInMonth() - 1).toString(Qt::ISODate).toStdString());
}

// The time axis of a day of five-minute readings (10:20 to 10:15) ticks on
// whole hours, a day's date at midnight; a month's on days.
TEST_F(ChartTest, TheTimeAxisTicksOnWholeHoursAndDays) {
  provider->graph = [](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    return backend::domoticz::DecodeGraph(nidora::testing::fixture(
        q.range == GraphRange::Day ? "live/g04_graph_counter_p1_day.json" : "live/g04c_graph_counter_p1_month.json"));
  };
  Device meter = thermometer("29", "P1 Smart Meter", "kWh");
  meter.SetMeta(models::kMetaGraph, models::Value::Text("p1"));
  auto* dialog = widgets::ShowChartDialog(&window, service, meter, service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  const QStringList day = dialog->View()->TimeLabels();
  ASSERT_GE(day.size(), 3) << day.join(' ').toStdString();
  for (const QString& label : day)
    EXPECT_TRUE(label.endsWith(":00") || !label.contains(':')) << label.toStdString();
  EXPECT_TRUE(day.contains("12:00")) << day.join(' ').toStdString();
  // Narrower, fewer ticks; wider, more (every 3 hours at 1000 px).
  const auto ticksAt = [&](int width) {
    dialog->resize(width, dialog->height());
    EXPECT_TRUE(WaitUntil([&] { return dialog->View()->Widget()->width() > width - 80; }));
    QCoreApplication::processEvents();
    return dialog->View()->TimeLabels();
  };
  const QStringList narrow = ticksAt(420), wide = ticksAt(1000);
  EXPECT_LE(narrow.size(), 5) << narrow.join(' ').toStdString();
  EXPECT_GE(wide.size(), 7) << wide.join(' ').toStdString();
  EXPECT_TRUE(wide.contains("15:00")) << wide.join(' ').toStdString();
  dialog->SetRange(GraphRange::Month);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  const QStringList month = dialog->View()->TimeLabels();
  ASSERT_GE(month.size(), 3) << month.join(' ').toStdString();
  for (const QString& label : month) EXPECT_FALSE(label.contains(':')) << label.toStdString();
}

// Over a 420 px window the chart fits it, whatever row it shows (the
// period, the total).
TEST_F(ChartTest, TheDialogFitsANarrowWindow) {
  window.resize(420, 700);
  QCoreApplication::processEvents();
  provider->graph = [](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    return backend::domoticz::DecodeGraph(nidora::testing::fixture(
        q.range == GraphRange::Day ? "live/g04_graph_counter_p1_day.json" : "live/g04c_graph_counter_p1_month.json"));
  };
  Device meter = thermometer("29", "P1 Smart Meter", "kWh");
  meter.SetMeta(models::kMetaGraph, models::Value::Text("p1"));
  for (const char* language : {"en", "it"}) {
    SCOPED_TRACE(language);
    i18n::SetLanguage(language);
    auto* dialog = widgets::ShowChartDialog(&window, service, meter, service->ProviderGeneration(), {});
    ASSERT_EQ(loaded(), dialog);
    for (GraphRange r : {GraphRange::Day, GraphRange::Month}) {
      dialog->SetRange(r);
      ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
      QCoreApplication::processEvents();
      EXPECT_LE(dialog->width(), 420);
      EXPECT_LE(dialog->minimumSizeHint().width(), 420) << "its rows hold in the window";
      EXPECT_LE(dialog->minimumSize().width(), 420);
    }
    dialog->close();
    tasks::WaitForBackgroundTasks(5000);
    QCoreApplication::processEvents();
  }
  i18n::SetLanguage("en");
}

// A failure says why; a server with no points yet says there are none; the
// range chosen last for a kind opens next time.
TEST_F(ChartTest, FailuresEmptyAnswersAndTheRememberedRange) {
  const Device sensor = thermometer("13", "Living Temp", "°C");
  provider->graph = [](const std::string&, const models::GraphQuery&) -> base::Result<models::GraphData> {
    return std::unexpected(base::Error("errore HTTP 500 da Domoticz"));
  };
  auto* dialog = widgets::ShowChartDialog(&window, service, sensor, service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  EXPECT_TRUE(dialog->Message()->isVisible());
  EXPECT_TRUE(dialog->Message()->text().startsWith("Could not read the history: errore HTTP 500 da Domoticz"));
  EXPECT_FALSE(dialog->findChild<QPushButton*>("chartExport")->isEnabled()) << "nothing to export";

  // GetGraph calls this function without holding the provider's lock, so it is replaced only now
  // that the first load has ended and no query is running.
  provider->graph = [](const std::string&, const models::GraphQuery&) -> base::Result<models::GraphData> {
    return models::GraphData{};
  };
  QTest::mouseClick(dialog->RangeButton(GraphRange::Year), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  EXPECT_TRUE(dialog->Message()->text().startsWith("No data yet"));
  dialog->close();
  tasks::WaitForBackgroundTasks(5000);

  // The map starts with no entries, so the Year expected below cannot come from it: it is the
  // choice made by the click above, remembered within the process.
  std::map<std::string, std::string> kept;
  widgets::ChartDialog::SetRangeMemory([&](const std::string& k) { return kept[k]; },
                                       [&](const std::string& k, const std::string& v) { kept[k] = v; });
  auto* again = widgets::ShowChartDialog(&window, service, sensor, service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), again);
  EXPECT_EQ(again->Range(), GraphRange::Year) << "the range chosen last for thermometers";
  QTest::mouseClick(again->RangeButton(GraphRange::Month), Qt::LeftButton);
  EXPECT_FALSE(kept.empty());
  // Looking a key up with kept[k] already inserts it, so the value is what shows that the choice
  // was stored. There is no wait before this check, so storing happens during the click and not
  // when the answer arrives.
  EXPECT_EQ(kept.begin()->second, "month");
  again->close();
  // The callbacks refer to the local map and have to be removed before it goes out of scope.
  widgets::ChartDialog::SetRangeMemory(nullptr, nullptr);
}

// Without the charts module (an installation missing a file) the dialog
// says that charts cannot be drawn and what to do; the readings are still
// there to export.
TEST_F(ChartTest, WithoutItsModuleTheDialogSaysSoAndTheDataCanStillBeExported) {
  QTemporaryDir empty;
  // The module folder is a setting of the whole process; an empty one means that the charts
  // library cannot be found when the dialog looks for it.
  modules::SetDir(empty.path());
  provider->graph = [](const std::string&, const models::GraphQuery& q) { return recorded(q); };
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°F"),
                                          service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  // Put back before the skip below can end the test, so that later tests find their modules again.
  modules::SetDir(QStringLiteral(NIDORA_MODULE_DIR));
  // Unavailable() gives the reason why nothing can be drawn and is empty when the module is in
  // place. A library loaded by an earlier test stays loaded, so the order of the tests decides
  // whether this one can run.
  if (dialog->View()->Unavailable().isEmpty()) GTEST_SKIP() << "the charts module was loaded earlier in this process";
  EXPECT_TRUE(dialog->Message()->isVisible());
  EXPECT_TRUE(dialog->Message()->text().startsWith("Charts cannot be drawn in this installation: "))
      << dialog->Message()->text().toStdString();
  EXPECT_TRUE(dialog->Message()->text().contains("libnidora_charts.so"));
  EXPECT_EQ(dialog->View()->SeriesCount(), 0);
  auto* exportButton = dialog->findChild<QPushButton*>("chartExport");
  ASSERT_NE(exportButton, nullptr);
  // The same button is disabled after a failed read; here the answer arrived and only the drawing
  // is missing, so exporting depends on the data and not on the view.
  EXPECT_TRUE(exportButton->isEnabled());
  QTemporaryDir dir;
  ASSERT_TRUE(dialog->ExportCSV(dir.filePath("chart.csv")));
  EXPECT_GT(QFileInfo(dir.filePath("chart.csv")).size(), 100);
}

// A long history is planned off the UI thread: the dialog shows that it is
// loading and answers the user meanwhile, and a plan for a range the user
// left is dropped. What is drawn is what the pixels can show, the spike
// included; the crosshair, the summary and the CSV have every point.
TEST_F(ChartTest, ALongHistoryIsPlannedInTheBackgroundAndDrawnAsItsPixelsShowIt) {
  constexpr std::size_t kPoints = 100'000, kSpike = 61'234;
  provider->graph = [](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    if (q.range == GraphRange::Day) return longDay(kPoints, kSpike);
    return recorded(q);
  };
  // The first plan waits until the test lets it go (or a while, should the
  // test fail first); each plan says on which thread it was made.
  std::atomic<bool> release{false}, waiting{false};
  std::mutex mu;
  std::vector<std::thread::id> planners;
  const auto ui = std::this_thread::get_id();
  widgets::ChartDialog::SetPlanningHook([&] {
    bool first;
    {
      std::lock_guard lock(mu);
      first = planners.empty();
      planners.push_back(std::this_thread::get_id());
    }
    if (!first || std::this_thread::get_id() == ui) return;  // never hold up the UI thread itself
    waiting = true;
    for (int i = 0; i < 10'000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°C"),
                                          service->ProviderGeneration(), {});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !planners.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_NE(planners.front(), ui) << "the day's plan is made on the UI thread";
  }
  // While the day is planned: the dialog says it is loading, and the UI
  // thread goes on with what comes (a timer, a click on "Month").
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
  EXPECT_TRUE(dialog->Loading());
  bool spinning = false;
  for (auto* label : dialog->findChildren<QLabel*>())
    spinning = spinning || (label->isVisible() && label->text() == "Loading chart…");
  EXPECT_TRUE(spinning);
  EXPECT_FALSE(dialog->View()->Widget()->isVisible());
  EXPECT_FALSE(dialog->Message()->isVisible());
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  EXPECT_TRUE(WaitUntil([&] { return ticked; }));
  QTest::mouseClick(dialog->RangeButton(GraphRange::Month), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return provider->GraphQueries().back().second.range == GraphRange::Month; }));
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  ASSERT_TRUE(nidora::testing::Settle());
  // The day's plan, ready last, was dropped: the month is shown.
  EXPECT_TRUE(dialog->RangeButton(GraphRange::Month)->isChecked());
  ASSERT_EQ(dialog->Plans().size(), 1u);
  EXPECT_EQ(dialog->Plans().front().plots.front().x.size(), 31u);
  EXPECT_TRUE(dialog->View()->Widget()->accessibleDescription().startsWith("Average, month: "))
      << dialog->View()->Widget()->accessibleDescription().toStdString();

  // The day itself: every point planned, no more drawn than the pixels show.
  QTest::mouseClick(dialog->RangeButton(GraphRange::Day), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Loading(); }));
  ASSERT_TRUE(dialog->View()->Widget()->isVisible());
  const display::Plot& shown = dialog->Plans().front().plots.front();
  ASSERT_EQ(shown.x.size(), kPoints);
  EXPECT_GT(dialog->View()->DrawnPoints(), 0u);
  EXPECT_LE(dialog->View()->DrawnPoints(), 4u * 8192) << "four points a pixel column at most";
  const display::Plot& drawn = dialog->Plans().front().Drawn().front();
  EXPECT_NE(std::find(drawn.y.begin(), drawn.y.end(), 80.0), drawn.y.end()) << "the spike is drawn";
  const QString said = dialog->View()->Widget()->accessibleDescription();
  EXPECT_TRUE(said.startsWith("Temperature, day: minimum 20 °C, maximum 80 °C, latest 20 °C")) << said.toStdString();
  // The crosshair goes by every point.
  dialog->View()->Widget()->setFocus();
  QTest::keyClick(dialog->View()->Widget(), Qt::Key_End);
  EXPECT_EQ(dialog->View()->Cursor(), static_cast<int>(kPoints) - 1);
  dialog->View()->SetCursor(static_cast<int>(kSpike));
  EXPECT_TRUE(dialog->View()->CursorText().ends_with(": 80 °C")) << dialog->View()->CursorText();
  // The CSV has every reading.
  QTemporaryDir dir;
  ASSERT_TRUE(dialog->ExportCSV(dir.filePath("day.csv")));
  QFile f(dir.filePath("day.csv"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().count('\n'), static_cast<qsizetype>(kPoints) + 1) << "a header and every point";
}

// An answer of more points than a chart is made of says so, and what to do.
TEST_F(ChartTest, AnAnswerOfTooManyPointsSaysSoAndWhatToDo) {
  provider->graph = [](const std::string&, const models::GraphQuery&) -> base::Result<models::GraphData> {
    std::string body = R"({"status":"OK","result":[)";
    for (int i = 0; i < 11; ++i) body += std::string(i ? "," : "") + R"({"d":"2026-12-14 07:35","te":1})";
    auto g = backend::domoticz::DecodeGraph(body + "]}", 10);
    if (!g) return std::unexpected(base::Error::Wrap("errore parsing risposta: %w", g.error()));
    return g;
  };
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°C"),
                                          service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  EXPECT_TRUE(dialog->Message()->isVisible());
  EXPECT_EQ(dialog->Message()->text().toStdString(),
            "This history has more points than a chart can take (over 2,000,000).\nChoose a shorter range, or let the "
            "server keep fewer days of detailed readings (in Domoticz: Setup > Settings > Log History).");
  EXPECT_EQ(dialog->View()->Widget()->accessibleDescription(), dialog->Message()->text());
  EXPECT_FALSE(dialog->findChild<QPushButton*>("chartExport")->isEnabled());
}

namespace {

std::string contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(unreadable)");
}

}  // namespace

// An export replaces the file only once all of it is written: a full disk,
// a file the process may not grow, a folder, a place without permission
// each say so (and what to do), and what was there stays as it was, with no
// temporary file left beside it. Through a link the file it points to is
// written.
TEST_F(ChartTest, AnExportIsWrittenWholeOrLeavesTheOldFileAsItWas) {
  provider->graph = [](const std::string&, const models::GraphQuery& q) { return recorded(q); };
  auto* dialog = widgets::ShowChartDialog(&window, service, thermometer("13", "Living Temp", "°C"),
                                          service->ProviderGeneration(), {});
  ASSERT_EQ(loaded(), dialog);
  const std::string old = "time,Old (°C)\n2026-01-01 00:00,1\n";
  struct Case {
    const char* what;
    // Prepares `dir` and gives the path to export to.
    std::function<QString(QTemporaryDir&)> place;
    const char* failure;  // nullptr: written
    std::function<void()> before = [] {}, after = [] {};
  };
  const auto oldFile = [&](QTemporaryDir& dir) {
    const QString path = dir.filePath("chart.csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(old));
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    return path;
  };
  rlimit limit{};
  const Case cases[] = {
      {"a new file", [](QTemporaryDir& dir) { return dir.filePath("chart.csv"); }, nullptr},
      {"over an old file", oldFile, nullptr},
      {"through a link",
       [&](QTemporaryDir& dir) {
         oldFile(dir);
         QFile::link(dir.filePath("chart.csv"), dir.filePath("link.csv"));
         return dir.filePath("link.csv");
       },
       nullptr},
      {"a full disk", [](QTemporaryDir&) { return QStringLiteral("/dev/full"); }, "the disk is full"},
      // The process may write files of 2 KiB at most: the 300 points are more.
      {"more than the process may write", oldFile, "writing to the disk failed",
       [&] {
         std::signal(SIGXFSZ, SIG_IGN);
         getrlimit(RLIMIT_FSIZE, &limit);
         rlimit small = limit;
         small.rlim_cur = 2048;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] {
         setrlimit(RLIMIT_FSIZE, &limit);
         std::signal(SIGXFSZ, SIG_DFL);
       }},
      {"a folder", [](QTemporaryDir& dir) { return dir.path(); }, "that is not a file"},
      {"a folder without write permission",
       [&](QTemporaryDir& dir) {
         const QString path = oldFile(dir);
         QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         return path;
       },
       "there is no permission to write there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure && std::string(c.failure).starts_with("there is no permission") && geteuid() == 0) {
      std::cout << "[ NOTE     ] not checked as root, who may write anywhere: " << c.what << "\n";
      continue;
    }
    QTemporaryDir dir;
    const QString path = c.place(dir);
    const QFileInfo asked(path);
    const QString file = asked.isSymLink() ? asked.symLinkTarget() : path;
    const bool hadOld = QFileInfo(file).isFile();
    std::string why;
    c.before();
    const bool written = dialog->ExportCSV(path, &why);
    c.after();
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!c.failure) {
      EXPECT_TRUE(written) << why;
      const std::string text = contentOf(file);
      EXPECT_TRUE(text.starts_with("time,Living Temp: Temperature (°C)\n2026-12-14 07:35,")) << text.substr(0, 80);
      EXPECT_TRUE(text.ends_with("\n"));
      if (hadOld) {
        EXPECT_EQ(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup)
            << "the old file's permissions";
      }
      EXPECT_EQ(QFileInfo(path).isSymLink(), asked.isSymLink()) << "a link stays a link";
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(why, c.failure);
      if (hadOld) {
        EXPECT_EQ(contentOf(file), old) << "the old file as it was";
      }
    }
    EXPECT_EQ(QDir(dir.path()).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{})
        << "no temporary file left";
  }

  // In the dialog the failure is said, with what to do next.
  EXPECT_FALSE(dialog->SaveExport(QStringLiteral("/dev/full"), false));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    box = dialog->findChild<QMessageBox*>("chartExportFailed");
    return box && box->isVisible();
  }));
  EXPECT_EQ(box->text().toStdString(),
            "Could not write /dev/full: the disk is full.\nAny file already there is unchanged. Choose another folder, "
            "or free some space on the disk, and export again.");
  box->close();
  // A chart as PNG goes the same way.
  std::string why;
  EXPECT_FALSE(dialog->ExportPNG(QStringLiteral("/dev/full"), &why));
  EXPECT_EQ(why, "the disk is full");
}
