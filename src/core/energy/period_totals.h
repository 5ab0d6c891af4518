#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "energy/power_flow.h"
#include "models/energy.h"
#include "models/graph.h"

namespace nidora::energy {

// A day of the server's calendar.
struct CivilDay {
  int year = 1970, month = 1, day = 1;
  friend auto operator<=>(const CivilDay&, const CivilDay&) = default;
};
// The day of a history point's time (the server's clock digits, see GraphData).
CivilDay DayOf(std::int64_t serverSeconds);
// Midnight of `day` on the same clock.
std::int64_t SecondsOf(CivilDay day);
// Today on this computer's clock: until a server's answer says its own.
CivilDay LocalToday();

// A day, a month or a year of the server's calendar.
enum class PeriodKind { Day, Month, Year };
struct Period {
  PeriodKind kind = PeriodKind::Day;
  int year = 1970, month = 1, day = 1;  // a month ignores `day`, a year both

  static Period Of(PeriodKind kind, CivilDay day);
  bool Contains(CivilDay day) const;
  // `by` periods later (negative: earlier).
  Period Step(int by) const;
  // The same period a year before (29 February: the 28th).
  Period YearBefore() const;
  CivilDay First() const;
  friend bool operator==(const Period&, const Period&) = default;
};

// The history a period's figures come from, of a meter of `kind`: a month's
// days for a day or a month, a year's for a year. The period holding
// `today` is asked for as the server's current one (it ends with today's
// row); any other is named outright.
models::GraphQuery QueryFor(const Period& period, models::GraphKind kind, CivilDay today);

// The date of an answer's last point: for an answer of the current period,
// the server's today.
std::optional<CivilDay> LastDay(const models::GraphData& data);

// What the meters' records say of today (the server's cards): kWh, m³. A
// grid meter with two tariffs also gives its totals now (drawn T1, drawn
// T2, returned T1, returned T2), from which today's share of each tariff
// follows.
struct TodayReadings {
  std::optional<double> gridImport, gridExport, solar, gas, water;
  std::optional<std::array<double, 4>> gridTotals;
};
TodayReadings ReadingsOf(const models::EnergyMeters& meters, const DeviceLookup& find);

// The history answers of one period, each absent when not read (or no such
// meter). `gridTwoTariffs`: the grid meter is a smart meter (two tariffs
// each way); otherwise a plain electricity meter that only draws.
struct PeriodAnswers {
  const models::GraphData* grid = nullptr;
  bool gridTwoTariffs = false;
  const models::GraphData* solar = nullptr;
  const models::GraphData* gas = nullptr;
  const models::GraphData* water = nullptr;
};

// The figures of one day, or of a whole period (kWh, m³). `import` is
// T1 + T2, or the total alone where the split is not known; a plain
// electricity meter's draw is all T1 and it returns nothing (absent).
struct Figures {
  std::optional<double> importT1, importT2, import;
  std::optional<double> exportT1, exportT2, exportTotal;
  std::optional<double> solar, gas, water;
  // From the above, for a period with panels and a meter that counts what
  // goes back: the panels' energy used at home, and the share of the home's
  // use not drawn from the grid (0–1).
  std::optional<double> selfConsumed, selfSufficiency;
};

// Each day of `period` that some meter has figures for, in order (for a
// year, each day; HistoryOf groups them by month). Rows of an answer
// outside the period are left out (a server ends an earlier period's
// answer with a row of the day after it); of two rows of one day the first
// counts. Today's figures come from the records, the more recent reading:
// the grid's tariffs as its totals now less their start of the day (the
// day's row), else the day's row where it agrees with the card (the card's
// total alone where not); solar, gas and water as their cards say.
struct DayFigures {
  CivilDay day;
  Figures figures;
};
std::vector<DayFigures> DailyFigures(const Period& period, CivilDay today, const PeriodAnswers& answers,
                                     const TodayReadings& readings);

// The period's figures: the sums of its days, and what follows from them.
Figures Totals(const std::vector<DayFigures>& days);
inline Figures TotalsOf(const Period& period, CivilDay today, const PeriodAnswers& answers,
                        const TodayReadings& readings) {
  return Totals(DailyFigures(period, today, answers, readings));
}

// The same period a year before (`before`: its answers), as far into it as
// `today` is into this one: for this month, the year before's month up to
// the same day; the whole of it for a period that is over.
Figures YearBeforeTotals(const Period& period, CivilDay today, const PeriodAnswers& before);

// What the figures cost at the server's prices, in its currency: the
// electricity drawn (by tariff), what going back earned, the panels'
// production at the price of drawing it, gas, water, and the balance
// (drawn − returned + gas + water). Absent where the figure is.
struct Costs {
  std::optional<double> import, exportCredit, solar, gas, water, net;
};
Costs CostsOf(const Figures& figures, const models::EnergyTariffs& tariffs);

}  // namespace nidora::energy
