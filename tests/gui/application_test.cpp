#include <gtest/gtest.h>

#include <QMainWindow>
#include <mutex>

#include "app/application.h"
#include "base/diag.h"

using nidora::base::SetDiagSink;

TEST(Application, NewBuildsWindowAndActivatesDemoWithoutServers) {
  std::vector<std::string> lines;
  std::mutex mu;
  auto previous = SetDiagSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  auto app = nidora::app::Application::New({});
  SetDiagSink(previous);

  ASSERT_NE(app->Window(), nullptr);
  EXPECT_EQ(app->Window()->windowTitle(), "Nidora - MultiPlatform Domoticz App");
  auto manager = app->Service().GetBackendManager();
  EXPECT_EQ(manager->ActiveProviderID(), "mock");
  auto demo = manager->GetProvider("mock");
  ASSERT_TRUE(demo);
  EXPECT_TRUE((*demo)->IsConnected()) << "the demo provider is connected before New returns";
  EXPECT_EQ(app->Service().RefreshInterval(), std::chrono::seconds(5));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Backend: Mock Provider attivo (nessun backend configurato)"),
            lines.end());
}
