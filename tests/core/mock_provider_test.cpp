/*
 * Runs the demo provider through its public calls and compares the answers with fixed
 * expectations: devices, connection, commands, favourites, groups, history, user variables and
 * energy graphs. Most tests use a fixture that gives each a provider already connected; those
 * about connecting build their own, since the time before and during Connect is what they look at.
 * A test sends a command and then reads the device again by id, because an earlier read is a copy
 * that does not follow later changes. User variables are shared between providers, so the fixture
 * resets them first.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/mock/mock_provider.h"
#include "energy/period_totals.h"
#include "energy/power_flow.h"

using namespace std::chrono_literals;
using namespace nidora::backend;
using namespace nidora::models;
using nidora::backend::mock::MockProvider;

namespace {

// GoogleTest builds a new fixture object for each test, so p starts from the demo's initial
// devices whatever the previous test did to its own provider.
class MockProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user variables outlive a provider. Without this reset a test would find those added or
    // deleted by an earlier one, and the ids it expects would depend on the order of the tests.
    mock::resetMockUserVariablesForTest();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // provider that failed to connect.
    ASSERT_TRUE(p.Connect(ctx));
  }
  // For ids known to exist: the result is unwrapped without a check. Tests of an unknown id call
  // GetDevice themselves and look at its error.
  Device get(const std::string& id) { return p.GetDevice(ctx, id).value(); }
  // Sets only the id and the action, so value and parameters keep their defaults. Commands that
  // need either are built in the test and go to SendCommand directly.
  Result<void> send(const std::string& id, std::string_view action) {
    DeviceCommand c;
    c.DeviceID = id;
    c.Action = action;
    return p.SendCommand(ctx, c);
  }
  Context ctx;
  MockProvider p;
};

std::vector<std::string> ids(const std::vector<Device>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.ID);
  return out;
}

}  // namespace

TEST(MockProviderData, ThirtySixDevicesAsTabled) {
  // Read before the devices are made, so an age measured from it is the tabled offset less the
  // short time the generation took.
  const auto before = Time::Clock::now();
  auto ds = mock::generateMockDevices();
  ASSERT_EQ(ds.size(), 42u);
  EXPECT_EQ(ds.front().ID, "l1");
  EXPECT_EQ(ds.back().ID, "w6");

  // Returns a copy of the device. The id must be in the list, as the iterator is dereferenced
  // without comparing it with end().
  auto find = [&](std::string_view id) {
    return *std::find_if(ds.begin(), ds.end(), [&](const Device& d) { return d.ID == id; });
  };
  // Integer and float readings keep their kind.
  EXPECT_EQ(find("l1").Value, Value::Int(80));
  EXPECT_EQ(find("c1").Value, Value::Float(21.0));
  EXPECT_EQ(find("s5").Value, Value::Int(1013));
  EXPECT_EQ(find("w5").Value, Value::Float(1013.25));
  EXPECT_EQ(find("w6").Value, Value::Float(42500.0));
  EXPECT_TRUE(find("a3").Value.IsNone());
  EXPECT_EQ(find("s1").Unit, "°C");
  EXPECT_EQ(find("s2").Name, "Umidità Bagno");
  EXPECT_EQ(find("e1").Room, "");
  EXPECT_EQ(find("a6").Order, 10);
  EXPECT_EQ(find("c1").Order, 0);

  // Metadata only where tabled, with its kinds.
  EXPECT_EQ(*find("l3").Meta(kMetaColor), Value::Text("#FF6B35"));
  EXPECT_EQ(*find("c1").Meta(kMetaCurrent), Value::Float(20.5));
  EXPECT_EQ(*find("sec1").Meta(kMetaBattery), Value::Int(95));
  EXPECT_EQ(*find("e1").Meta(kMetaTotalKWh), Value::Float(245.5));
  EXPECT_EQ(find("panel1").MetaText(kMetaRawStatus), "Normal");
  int withMeta = 0;
  // Adds one for each device that has a metadata map at all, even an empty one, so a map created
  // without need would raise the count.
  for (const auto& d : ds) withMeta += d.Metadata.has_value();
  EXPECT_EQ(withMeta, 11);  // l3, c1, panel1, sec1, e1, g1, and the energy meters e2, e4, e5, e7, e8

  // Last update offsets from one clock reading.
  const auto age = [&](std::string_view id) { return before - find(id).LastUpdate.Instant(); };
  // Ages in seconds, with 5 s of slack for a slow run: a3 was updated five hours ago (18000 s),
  // and m2, five seconds old, passes anywhere from 0 to 10.
  EXPECT_NEAR(std::chrono::duration<double>(age("a3")).count(), 5 * 3600, 5);
  EXPECT_NEAR(std::chrono::duration<double>(age("m2")).count(), 5, 5);
  EXPECT_NEAR(std::chrono::duration<double>(age("e1")).count(), 30, 5);
}

TEST(MockProviderData, NotConnectedUntilConnectReturns) {
  // Not the fixture's provider, which SetUp has already connected.
  MockProvider p;
  Context ctx;
  EXPECT_FALSE(p.IsConnected());
  EXPECT_EQ(p.GetDevices(ctx).error().Message(), "provider non connesso");
  EXPECT_EQ(p.GetGroups(ctx).error().Message(), "provider non connesso");
  EXPECT_EQ(p.GetDeviceHistory(ctx, "l1", 5).error().Message(), "provider non connesso");
  EXPECT_EQ(p.GetUserVariables(ctx).error().Message(), "provider non connesso");
  // The empty command names no device, yet the error is about the connection: that is checked
  // before the device is looked up.
  EXPECT_EQ(p.SendCommand(ctx, {}).error().Message(), "provider non connesso");
  EXPECT_TRUE(p.SetFavorite(ctx, "l4", true)) << "favourites work while disconnected";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Connect(ctx));
  // Connect simulates a network delay of at least 100 ms. The time limits in the two tests that
  // follow are chosen around it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  auto ds = p.GetDevices(ctx);
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->size(), 42u);
  ASSERT_TRUE(p.Disconnect());
  EXPECT_FALSE(p.IsConnected());
}

// The application starts the hand-shake in the background while the window
// is built, with the demo's cards already shown: the first page's reads and
// a tap on a card must wait for it, not fail, unless their deadline comes
// first.
TEST(MockProviderData, ReadsAndCommandsMadeDuringTheHandshakeWaitForIt) {
  MockProvider p;
  // Has to come before the calls below. Without it they would find a provider that is neither
  // connected nor connecting and fail at once, as the end of this test shows.
  p.HandshakePending();  // said before the background thread even starts
  // The launch policy gives each call a thread of its own; a deferred one would not run until
  // get(). The lambdas hold p by reference, which works on an early return too: the futures are
  // destroyed before p, and their destructors wait for the threads.
  auto early = std::async(std::launch::async, [&] { return p.GetFavoriteDevices(Context()); });
  auto tapped = std::async(std::launch::async, [&] { return p.SendCommand(Context(), {"sec2", "toggle", {}, {}}); });
  // Its 20 ms run out during the 30 ms sleep below, before Connect is even called, so this read
  // cannot succeed however fast the hand-shake is.
  auto hurried = std::async(std::launch::async, [&] {
    return p.GetDevices(Context::WithTimeout(Context::Background(), 20ms));
  });
  // The server's own pages, opened at once.
  auto variables = std::async(std::launch::async, [&] { return p.GetUserVariables(Context()); });
  auto log = std::async(std::launch::async, [&] { return p.GetServerLog(Context(), {}); });
  // GetTimers wants a whole device, and GetDevice would wait for the hand-shake. Preview answers
  // without a connection. If l1 were not in it, an empty device would be used and the timers
  // expected at the end would not come.
  const auto lamp = [&] {
    for (const auto& d : p.Preview())
      if (d.ID == "l1") return d;
    return Device{};
  }();
  auto timers = std::async(std::launch::async, [&] { return p.GetTimers(Context(), lamp); });
  // Gives the calls above time to start waiting, so that they are already blocked when Connect
  // begins and have to be woken by it.
  std::this_thread::sleep_for(30ms);
  auto connecting = std::async(std::launch::async, [&] { return p.Connect(Context()); });
  // Made on the test's own thread while Connect runs on another; it returns once the hand-shake is
  // over.
  auto rooms = p.GetRooms(Context());
  ASSERT_TRUE(rooms) << rooms.error().Message();
  EXPECT_FALSE(rooms->empty());
  auto favourites = early.get();
  ASSERT_TRUE(favourites) << favourites.error().Message();
  EXPECT_FALSE(favourites->empty());
  // Waits for the tap's thread to finish, so the device read next shows its effect.
  auto tap = tapped.get();
  ASSERT_TRUE(tap) << tap.error().Message();
  auto toggled = p.GetDevice(Context(), "sec2");
  ASSERT_TRUE(toggled);
  // The lamp-like switch starts on: one toggle gives "off", while a repeated one would give "on"
  // again.
  EXPECT_EQ(toggled->Status, "off") << "the tap made during the hand-shake is carried out once, after it";
  auto late = hurried.get();
  ASSERT_FALSE(late) << "a deadline before the hand-shake's end";
  // A wait that times out reports the same error as a provider that is not connected, not a
  // message of its own about time.
  EXPECT_EQ(late.error().Message(), "provider non connesso");
  EXPECT_TRUE(connecting.get());
  auto vars = variables.get();
  ASSERT_TRUE(vars) << vars.error().Message();
  EXPECT_FALSE(vars->empty());
  auto lines = log.get();
  ASSERT_TRUE(lines) << lines.error().Message();
  EXPECT_FALSE(lines->Lines.empty());
  auto listed = timers.get();
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(listed->size(), 2u);

  // Without a hand-shake under way a read fails at once, as before.
  ASSERT_TRUE(p.Disconnect());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.GetDevices(Context()));
  EXPECT_FALSE(p.SendCommand(Context(), {"sec2", "toggle", {}, {}}));
  // The limit is half of Connect's shortest delay, so a call that waited for a hand-shake would
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(MockProviderData, ConnectDelayDoesNotHoldTheLock) {
  MockProvider p;
  auto connecting = std::async(std::launch::async, [&] { return p.Connect(Context()); });
  // About 80 ms of the delay are then left. A lock held through it would keep the two calls below
  // waiting that long, beyond the 60 ms allowed.
  std::this_thread::sleep_for(20ms);  // let Connect enter its simulated delay
  // While Connect sleeps, readers and writers must not wait for it.
  const auto start = std::chrono::steady_clock::now();
  (void)p.IsConnected();
  (void)p.SetFavorite(Context(), "l1", false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_TRUE(connecting.get());
}

TEST_F(MockProviderTest, Filters) {
  // The vectors are compared element by element, so these checks fix the order of the results as
  // well as their content.
  EXPECT_EQ(ids(p.GetFavoriteDevices(ctx).value()), (std::vector<std::string>{"l1", "l2", "a1", "a2", "a3", "a4"}));
  EXPECT_EQ(ids(p.GetDevicesByRoom(ctx, "Bagno").value()), (std::vector<std::string>{"l4", "s2", "sec4"}));
  EXPECT_EQ(ids(p.GetDevicesByType(ctx, "sensor_temp").value()), (std::vector<std::string>{"s1", "s3"}));
  // Room names are matched with their letter case, and a room nobody is in gives an empty list,
  // not an error. A single device asked for by an unknown id is an error.
  EXPECT_TRUE(p.GetDevicesByRoom(ctx, "bagno").value().empty());
  EXPECT_EQ(p.GetDevice(ctx, "zz").error().Message(), "dispositivo zz non trovato");
}

TEST_F(MockProviderTest, Commands) {
  struct Case {
    std::string id;
    std::string_view action;
    std::string_view wantStatus;
  };
  // The cases run in order on one provider and build on each other: the second toggle of sec2
  // starts from the "off" left by the first and brings it back to "on".
  const Case cases[] = {
      {"sec2", kActionToggle, kStatusOff}, {"sec2", kActionToggle, kStatusOn},    {"l4", kActionOn, kStatusOn},
      {"l1", kActionOff, kStatusOff},      {"sc1", kActionSceneOn, kStatusOn},    {"sc2", kActionSceneOff, kStatusOff},
      {"c2", kActionToggle, kStatusOn},    {"s1", kActionToggle, kStatusOn},  // "unknown" toggles to "on"
  };
  for (const auto& c : cases) {
    const auto before = get(c.id).LastUpdate;
    ASSERT_TRUE(send(c.id, c.action)) << c.id;
    const Device d = get(c.id);
    EXPECT_EQ(d.Status, c.wantStatus) << c.id << " " << c.action;
    // Strictly later, so each command has to stamp the device anew, even where another command has
    // just done so.
    EXPECT_GT(d.LastUpdate.Instant(), before.Instant()) << c.id;
  }
  EXPECT_EQ(send("zz", kActionOn).error().Message(), "dispositivo zz non trovato");
}

TEST_F(MockProviderTest, LevelAndSetpointStoreTheValueAsGiven) {
  // The fields are id, action, value and parameters, the last being optional. The integer must
  // come back as an integer: Float(45) would not compare equal.
  DeviceCommand c{"l2", std::string(kActionSetLevel), Value::Int(45), std::nullopt};
  ASSERT_TRUE(p.SendCommand(ctx, c));
  EXPECT_EQ(get("l2").Value, Value::Int(45));
  EXPECT_EQ(get("l2").Status, "off") << "a level leaves the status alone";
  c = {"c1", std::string(kActionSetSetpoint), Value::Float(22.5), std::nullopt};
  ASSERT_TRUE(p.SendCommand(ctx, c));
  EXPECT_EQ(get("c1").Value, Value::Float(22.5));
  // A command without a value stores just that: the 22.5 set above is cleared, not kept.
  c = {"c1", std::string(kActionSetValue), Value(), std::nullopt};
  ASSERT_TRUE(p.SendCommand(ctx, c));
  EXPECT_TRUE(get("c1").Value.IsNone());
}

TEST_F(MockProviderTest, AlarmActionsSetRawStatusOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kActionAlarmArmAway, "Armed Away"}, {kActionAlarmArmHome, "Armed Home"}, {kActionAlarmDisarm, "Normal"}};
  for (auto [action, raw] : cases) {
    // Metadata() makes the parameters present but empty. With std::nullopt there would be no map
    // for the next line to write into.
    DeviceCommand c{"panel1", std::string(action), Value(), Metadata()};
    c.Params->Set(kParamPin, Value::Text("0000"));
    ASSERT_TRUE(p.SendCommand(ctx, c));
    EXPECT_EQ(get("panel1").MetaText(kMetaRawStatus), raw);
    // The panel stays "off" even when armed: the alarm's mode is found in the raw status alone.
    EXPECT_EQ(get("panel1").Status, "off");
  }
  // A lamp without metadata gets the map created.
  ASSERT_TRUE(send("l1", kActionAlarmArmHome));
  EXPECT_EQ(get("l1").MetaText(kMetaRawStatus), "Armed Home");
}

TEST_F(MockProviderTest, UnknownActionChangesNothing) {
  // An action the provider does not know still returns success, so a caller can't tell from the
  // result that nothing was done; only comparing the device shows it.
  const Device before = get("l1");
  ASSERT_TRUE(send("l1", "blink"));
  EXPECT_EQ(get("l1"), before);
}

TEST_F(MockProviderTest, CopiesAreIndependentOfTheProvider) {
  Device copy = get("panel1");
  ASSERT_TRUE(send("panel1", kActionAlarmArmAway));
  EXPECT_EQ(copy.MetaText(kMetaRawStatus), "Normal") << "a copy must not see later commands";
  // The other direction: writing to the copy must not reach the provider, which goes on reporting
  // the mode set by the command.
  copy.SetMeta(kMetaRawStatus, Value::Text("tampered"));
  EXPECT_EQ(get("panel1").MetaText(kMetaRawStatus), "Armed Away");
}

TEST_F(MockProviderTest, FavouriteFlip) {
  ASSERT_TRUE(p.SetFavorite(ctx, "l4", true));
  EXPECT_TRUE(get("l4").Favorite);
  ASSERT_TRUE(p.SetFavorite(ctx, "l1", false));
  EXPECT_FALSE(get("l1").Favorite);
  // Unlike a command, marking an unknown id as favourite succeeds.
  EXPECT_TRUE(p.SetFavorite(ctx, "nope", true));
}

TEST_F(MockProviderTest, Groups) {
  auto gs = p.GetGroups(ctx).value();
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(gs[0].Name, "Tutte le Luci");
  EXPECT_EQ(gs[0].Devices, (std::vector<std::string>{"1", "2", "5"}));
  EXPECT_EQ(gs[1].Icon, "\xF0\x9F\x8C\xA1\xEF\xB8\x8F");  // thermometer + variation selector 16
}

TEST_F(MockProviderTest, HistoryCountsAndAlternation) {
  // At most 20 events are given. Zero and negative counts mean the full 20, and 50 is cut to 20.
  // The device id is not checked here: "any-id" has a history too.
  const std::pair<int, std::size_t> cases[] = {{0, 20}, {-4, 20}, {5, 5}, {50, 20}, {1, 1}};
  for (auto [count, want] : cases) EXPECT_EQ(p.GetDeviceHistory(ctx, "any-id", count)->size(), want) << count;
  const auto now = Time::Clock::now();
  auto ev = p.GetDeviceHistory(ctx, "l1", 3).value();
  EXPECT_EQ(ev[0].Value, "On");
  EXPECT_EQ(ev[1].Value, "Off");
  EXPECT_EQ(ev[2].Value, "On");
  EXPECT_LT(std::chrono::abs(ev[0].Date.Instant() - now), 5s);
  // Newest first at exact steps of a quarter of an hour, which holds only if the dates are derived
  // from one reading of the clock.
  EXPECT_EQ(ev[0].Date.Instant() - ev[1].Date.Instant(), 15min);
}

TEST_F(MockProviderTest, UserVariablesAreSharedAndNumberedByLength) {
  MockProvider other;
  ASSERT_TRUE(other.Connect(ctx));

  auto vars = p.GetUserVariables(ctx).value();
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0], (UserVariable{"1", "VarTest", kUserVarString, "hello", {}}));

  // The id given, "99", is ignored: with two variables in the list the new one becomes 2 + 1 =
  // "3".
  ASSERT_TRUE(p.AddUserVariable(ctx, UserVariable{"99", "New", kUserVarFloat, "1.5", {}}));
  EXPECT_EQ(other.GetUserVariable(ctx, "3")->Name, "New") << "the list is process-wide";

  // Leaves "2" and "3". The list is two long again, so the next variable also gets "3" and is
  // appended as the third entry.
  ASSERT_TRUE(p.DeleteUserVariable(ctx, "1"));
  ASSERT_TRUE(p.AddUserVariable(ctx, UserVariable{"", "Again", kUserVarInteger, "7", {}}));
  auto after = p.GetUserVariables(ctx).value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].ID, "2");
  EXPECT_EQ(after[2].ID, "3") << "length plus one, even when that id exists";

  ASSERT_TRUE(p.SetUserVariable(ctx, UserVariable{"2", "renamed", kUserVarString, "43", {}}));
  auto v2 = p.GetUserVariable(ctx, "2").value();
  EXPECT_EQ(v2.Value, "43");
  EXPECT_EQ(v2.Name, "Counter") << "only the value changes";

  EXPECT_EQ(p.GetUserVariable(ctx, "9").error().Message(), "variabile 9 non trovata");
  EXPECT_EQ(p.SetUserVariable(ctx, UserVariable{"9", "", 0, "", {}}).error().Message(), "variabile 9 non trovata");
  EXPECT_EQ(p.DeleteUserVariable(ctx, "9").error().Message(), "variabile 9 non trovata");
}

// The demo's energy: a set-up like a server's energy dashboard, prices, and
// histories whose today agrees with the cards, so that its energy page adds up.
TEST_F(MockProviderTest, AnEnergySetUpThatAddsUp) {
  auto meters = p.GetEnergyMeters(ctx);
  ASSERT_TRUE(meters);
  EXPECT_EQ(*meters, (EnergyMeters{"e4", "e2", "e5", "e6", "e7", "e8", "s3"}));
  auto tariffs = p.GetEnergyTariffs(ctx, "e4");
  // Two levels to check before use: the request may fail, and a successful answer may still hold
  // no tariffs.
  ASSERT_TRUE(tariffs && tariffs->has_value());
  EXPECT_TRUE((*tariffs)->Any());
  EXPECT_EQ((*tariffs)->Currency, "€");

  auto devices = p.GetDevices(ctx).value();
  // Returns pointers into devices, so that vector must stay alive and unchanged while find is in
  // use. Flow and readings thus come from the same snapshot.
  const nidora::energy::DeviceLookup find = [&](const std::string& id) -> const Device* {
    for (const Device& d : devices)
      if (d.ID == id) return &d;
    return nullptr;
  };
  // Now: the panels' surplus goes back to the grid while the battery charges.
  const auto flow = nidora::energy::FlowOf(*meters, find);
  EXPECT_EQ(flow.gridExport, 1100);
  EXPECT_EQ(flow.battery, 600);
  EXPECT_EQ(flow.batteryCharge, 64);
  // The figures fit together: 1100 to the grid, 600 into the battery and 700 used at home make
  // 2400 to be supplied.
  EXPECT_DOUBLE_EQ(flow.home, 700);

  // This month's answers end with today; today's tariffs from the meter's
  // totals less the day's start are what its card says.
  GraphQuery month{GraphKind::P1, GraphRange::Month, 0, false};
  auto grid = p.GetGraph(ctx, "e4", month);
  ASSERT_TRUE(grid) << grid.error().Message();
  const auto today = nidora::energy::LastDay(*grid);
  ASSERT_TRUE(today);
  EXPECT_EQ(*today, nidora::energy::LocalToday());
  month.kind = GraphKind::Energy;
  auto solar = p.GetGraph(ctx, "e2", month);
  ASSERT_TRUE(solar);
  const auto readings = nidora::energy::ReadingsOf(*meters, find);
  // The graphs are passed as pointers, null for those not asked for, and the readings supply the
  // cards' figures for today.
  const auto f = nidora::energy::TotalsOf(nidora::energy::Period::Of(nidora::energy::PeriodKind::Day, *today), *today,
                                          {&*grid, true, &*solar, nullptr, nullptr}, readings);
  ASSERT_TRUE(f.importT1 && f.importT2 && readings.gridImport);
  EXPECT_NEAR(*f.importT1 + *f.importT2, *readings.gridImport, 1e-6);
  // The two fallbacks differ on purpose: a missing total becomes -1 and cannot pass for a reading
  // of 0.
  EXPECT_NEAR(f.exportTotal.value_or(-1), readings.gridExport.value_or(0), 1e-6);
  EXPECT_EQ(f.solar, readings.solar);

  // An earlier month by name: its days only.
  auto december = p.GetGraph(ctx, "e7", {GraphKind::Counter, GraphRange::Month, 0, false, today->year - 1, 12});
  ASSERT_TRUE(december);
  ASSERT_EQ(december->times.size(), 31u);
  EXPECT_EQ(nidora::energy::DayOf(december->times.front()), (nidora::energy::CivilDay{today->year - 1, 12, 1}));
  EXPECT_EQ(*nidora::energy::LastDay(*december), (nidora::energy::CivilDay{today->year - 1, 12, 31}));
  // Devices that keep no history have none.
  EXPECT_FALSE(p.GetGraph(ctx, "l1", {GraphKind::Temperature, GraphRange::Day, 0, false}));
}
