/*
 * Exercises the registry of providers, the service above it and two small helpers, the category
 * table and the growing retry delay. A provider is registered under an id, then made active, and
 * only then do forwarded calls reach it; the tests follow that order or check the error that comes
 * from skipping it. Two stubs stand in for servers: one blocks inside a call until the test lets
 * it go, the other returns a single device that carries its own name, so a result shows which
 * provider answered.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/backoff.h"
#include "backend/manager.h"
#include "backend/mock/mock_provider.h"
#include "backend/service.h"
#include "stub_provider.h"

using namespace std::chrono_literals;
using namespace nidora::backend;
using nidora::testing::StubProvider;

namespace {

// A provider whose GetDevices blocks until released: stands for a slow server.
class SlowProvider : public StubProvider {
 public:
  Result<std::vector<Device>> GetDevices(const Context&) override {
    // Tells the test that the call has arrived inside the provider. A promise can be set only once
    // and its future taken only once, so each SlowProvider serves a single GetDevices call.
    entered.set_value();
    release.get_future().wait();
    return std::vector<Device>{};
  }
  std::promise<void> entered;
  std::promise<void> release;
};

// Answers at once. The name becomes the ID of its one device, and connectOK decides whether
// Connect succeeds or fails with "down".
class FixedProvider : public StubProvider {
 public:
  explicit FixedProvider(std::string name, bool connectOK = true) : name_(std::move(name)), ok_(connectOK) {}
  Result<void> Connect(const Context&) override {
    if (ok_) return {};
    return std::unexpected(Error("down"));
  }
  Result<std::vector<Device>> GetDevices(const Context&) override {
    Device d;
    d.ID = name_;
    return std::vector<Device>{d};
  }

 private:
  std::string name_;
  bool ok_;
};

}  // namespace

TEST(Manager, RegistrationAndActivationErrors) {
  Manager m;
  auto first = std::make_shared<FixedProvider>("first");
  ASSERT_TRUE(m.RegisterProvider("mock", first));
  auto dup = m.RegisterProvider("mock", std::make_shared<FixedProvider>("second"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "provider mock già registrato");
  // Compares the pointers, so it is the very object registered first that must still be there, not
  // just one of the same kind.
  EXPECT_EQ(m.GetProvider("mock").value(), first) << "the first registration stays";

  EXPECT_EQ(m.ActiveProviderID(), "") << "registering does not activate";
  ASSERT_TRUE(m.SetActiveProvider("mock"));
  auto bad = m.SetActiveProvider("srv9");
  EXPECT_EQ(bad.error().Message(), "provider srv9 non trovato");
  EXPECT_EQ(m.ActiveProviderID(), "mock") << "a failed switch keeps the active provider";

  EXPECT_EQ(m.GetProvider("nope").error().Message(), "provider nope non trovato");
  // The container handed out belongs to the caller: emptying it must leave the one registration in
  // the manager.
  auto copy = m.GetProviders();
  copy.clear();
  EXPECT_EQ(m.GetProviders().size(), 1u);
}

TEST(Manager, ForwardingWithoutActiveProvider) {
  Manager m;
  Context ctx;
  const std::string want = "nessun provider attivo";
  EXPECT_EQ(m.GetDevices(ctx).error().Message(), want);
  EXPECT_EQ(m.GetFavoriteDevices(ctx).error().Message(), want);
  EXPECT_EQ(m.GetDevice(ctx, "1").error().Message(), want);
  EXPECT_EQ(m.GetDevicesByRoom(ctx, "r").error().Message(), want);
  EXPECT_EQ(m.GetDevicesByType(ctx, "light").error().Message(), want);
  EXPECT_EQ(m.SendCommand(ctx, {}).error().Message(), want);
  EXPECT_EQ(m.SetFavorite(ctx, "1", true).error().Message(), want);
  EXPECT_EQ(m.GetGroups(ctx).error().Message(), want);
  EXPECT_EQ(m.GetUserVariables(ctx).error().Message(), want);
  EXPECT_EQ(m.GetUserVariable(ctx, "1").error().Message(), want);
  EXPECT_EQ(m.SetUserVariable(ctx, {}).error().Message(), want);
  EXPECT_EQ(m.AddUserVariable(ctx, {}).error().Message(), want);
  EXPECT_EQ(m.DeleteUserVariable(ctx, "1").error().Message(), want);

  // History and category are asked of the service, over a manager with no provider at all. Its
  // answer must be the manager's error and not an empty list, which would look like a server
  // without devices.
  Service s(std::make_shared<Manager>());
  EXPECT_EQ(s.GetDeviceHistory(ctx, "1", 5).error().Message(), want);
  EXPECT_EQ(s.GetDevicesByCategory(ctx, "light").error().Message(), want);
}

TEST(Manager, ProviderErrorsPassThroughUnchanged) {
  Manager m;
  ASSERT_TRUE(m.RegisterProvider("s", std::make_shared<StubProvider>()));
  ASSERT_TRUE(m.SetActiveProvider("s"));
  // Compares the whole error with the stub's own, so the manager may not wrap it or add words of
  // its own.
  EXPECT_EQ(m.GetGroups(Context()).error(), StubProvider::Stub());
}

TEST(Manager, SlowProviderDoesNotBlockSwitchOrOtherCalls) {
  auto m = std::make_shared<Manager>();
  auto slow = std::make_shared<SlowProvider>();
  ASSERT_TRUE(m->RegisterProvider("slow", slow));
  ASSERT_TRUE(m->SetActiveProvider("slow"));

  auto stuck = std::async(std::launch::async, [&] { return m->GetDevices(Context()); });
  // Waits until the first call is really inside the slow provider. Without this the switch below
  // could run first, the call would go to the fast provider, and the test would prove nothing
  // about blocking.
  ASSERT_EQ(slow->entered.get_future().wait_for(5s), std::future_status::ready);

  // Exclusive operations while a forwarded call is inside the provider.
  auto switched = std::async(std::launch::async, [&] {
    bool ok = m->RegisterProvider("fast", std::make_shared<FixedProvider>("fast")).has_value();
    ok = ok && m->SetActiveProvider("fast").has_value();
    return ok;
  });
  // Kept in a variable instead of asserted on the spot. A future from std::async waits for its
  // thread when it is destroyed, so leaving the test here, with the slow provider still held,
  // would hang instead of failing.
  const bool switchedInTime = switched.wait_for(5s) == std::future_status::ready;
  // A forwarded call from yet another thread goes to the new active provider.
  auto other = std::async(std::launch::async, [&] { return m->GetDevices(Context()); });
  const bool otherInTime = other.wait_for(5s) == std::future_status::ready;

  // Must come before the get() calls: if the manager did wait for the provider, they would never
  // return without it.
  slow->release.set_value();
  EXPECT_TRUE(switchedInTime) << "registration or switch waited for a provider call";
  EXPECT_TRUE(otherInTime);
  EXPECT_TRUE(switched.get());
  auto devices = other.get();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].ID, "fast");
  // The first call still ends well with the provider it started on, although another has become
  // active in the meantime.
  EXPECT_TRUE(stuck.get());
}

// The result maps a provider's id to its error and has no entry for one that connected.
// DisconnectAll must then report nothing, even though "bad" never got a connection.
TEST(Manager, ConnectAllReportsOnlyFailures) {
  Manager m;
  ASSERT_TRUE(m.RegisterProvider("ok", std::make_shared<FixedProvider>("ok", true)));
  ASSERT_TRUE(m.RegisterProvider("bad", std::make_shared<FixedProvider>("bad", false)));
  auto failures = m.ConnectAll(Context());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.begin()->first, "bad");
  EXPECT_EQ(failures.begin()->second.Message(), "down");
  EXPECT_TRUE(m.DisconnectAll().empty());
}

TEST(Service, RefreshIntervalHasOneSecondFloor) {
  Service s(std::make_shared<Manager>());
  EXPECT_EQ(s.RefreshInterval(), 5s);
  // Values below one second, zero and negative ones included, are raised to 1s; from one second up
  // they are kept, so 500ms becomes 1s and 30s stays 30s.
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
      {500ms, 1s}, {0ms, 1s}, {-3s, 1s}, {1s, 1s}, {30s, 30s}};
  for (auto [in, want] : cases) {
    s.SetRefreshInterval(in);
    EXPECT_EQ(s.RefreshInterval(), want) << in.count();
  }
}

// The service must ask the manager it holds at the time of each call: after the replacement the
// device comes from "b", although the service was built on the manager with "a".
TEST(Service, ReplacedManagerServesNewCalls) {
  auto first = std::make_shared<Manager>();
  ASSERT_TRUE(first->RegisterProvider("a", std::make_shared<FixedProvider>("a")));
  ASSERT_TRUE(first->SetActiveProvider("a"));
  Service s(first);
  auto second = std::make_shared<Manager>();
  ASSERT_TRUE(second->RegisterProvider("b", std::make_shared<FixedProvider>("b")));
  ASSERT_TRUE(second->SetActiveProvider("b"));
  s.ReplaceBackendManager(second);
  EXPECT_EQ(s.GetBackendManager(), second);
  EXPECT_EQ(s.GetDevices(Context())->at(0).ID, "b");
}

TEST(Category, TableAndFallback) {
  // Types the table does not know fall back to "sensor". So do the empty type and "Light", since
  // the comparison respects letter case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"light", "light"},          {"rgb_light", "light"},         {"lock", "actuator"},
      {"selector", "actuator"},    {"fan", "actuator"},            {"humidifier", "climate"},
      {"solar", "energy"},         {"sensor_pressure", "weather"}, {"sensor_visibility", "weather"},
      {"camera", "media"},         {"automation", "scene"},        {"group", "scene"},
      {"sensor_temp", "sensor"},   {"alarm_panel", "sensor"},      {"sensor_flood", "sensor"},
      {"hologram", "sensor"},      {"", "sensor"},                 {"Light", "sensor"},
  };
  for (auto [type, cat] : cases) EXPECT_EQ(CategoryOf(type), cat) << type;
}

TEST(Service, DevicesByCategoryOnDemoData) {
  auto m = std::make_shared<Manager>();
  auto demo = std::make_shared<mock::MockProvider>();
  // The mock refuses reads until it is connected, and registering or activating it does not
  // connect it.
  ASSERT_TRUE(demo->Connect(Context()));
  ASSERT_TRUE(m->RegisterProvider("mock", demo));
  ASSERT_TRUE(m->SetActiveProvider("mock"));
  Service s(m);

  auto weather = s.GetDevicesByCategory(Context(), "weather");
  ASSERT_TRUE(weather);
  std::vector<std::string> ids;
  for (const auto& d : *weather) ids.push_back(d.ID);
  // s5 stands among the w devices, so the id's first letter does not decide the category. The
  // comparison covers the order too.
  EXPECT_EQ(ids, (std::vector<std::string>{"s5", "w1", "w2", "w3", "w4", "w5", "w6"}));

  auto none = s.GetDevicesByCategory(Context(), "Weather");
  ASSERT_TRUE(none) << "an unknown category is an empty list, not an error";
  EXPECT_TRUE(none->empty());
}

TEST(Backoff, DoublesFromTwoSecondsUpToAMinuteAndStartsOverOnReset) {
  nidora::backend::Backoff b;
  // Each delay is twice the one before until the limit: 32000 doubled would be 64000, which is cut
  // to 60000, and further calls stay there.
  const long long want[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (long long ms : want) EXPECT_EQ(b.Next().count(), ms);
  b.Reset();
  EXPECT_EQ(b.Next().count(), 2000);
  EXPECT_EQ(b.Next().count(), 4000);
}
