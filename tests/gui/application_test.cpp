#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <mutex>

#include "app/application.h"
#include "base/diag.h"
#include "i18n/i18n.h"

using nidora::base::SetDiagSink;

namespace {

QString storageRoot() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("com.nidora.app");
}

void writeConfig(const QByteArray& content) {
  QDir().mkpath(storageRoot());
  QFile f(QDir(storageRoot()).filePath("config.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

void removeConfig() { QFile::remove(QDir(storageRoot()).filePath("config.json")); }

struct Lines {
  std::vector<std::string> lines;
  std::mutex mu;
  nidora::base::DiagSink previous;
  Lines() {
    previous = SetDiagSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~Lines() { SetDiagSink(previous); }
  bool has(const std::string& l) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }
};

}  // namespace

TEST(Application, NewBuildsWindowAndActivatesDemoWithoutServers) {
  removeConfig();
  Lines diag;
  auto app = nidora::app::Application::New({});

  ASSERT_NE(app->Window(), nullptr);
  EXPECT_EQ(app->Window()->windowTitle(), "Nidora - MultiPlatform Domoticz App");
  EXPECT_EQ(QString::fromStdString(app->Storage().RootPath()), storageRoot());
  EXPECT_TRUE(QDir(storageRoot()).exists());
  auto manager = app->Service().GetBackendManager();
  EXPECT_EQ(manager->ActiveProviderID(), "mock");
  auto demo = manager->GetProvider("mock");
  ASSERT_TRUE(demo);
  EXPECT_TRUE((*demo)->IsConnected()) << "the demo provider is connected before New returns";
  EXPECT_EQ(app->Service().RefreshInterval(), std::chrono::seconds(5));
  EXPECT_TRUE(diag.has("Backend: Mock Provider attivo (nessun backend configurato)"));
  EXPECT_EQ(nidora::i18n::CurrentLanguage(), "en");
}

TEST(Application, LanguageComesFromAReadableConfiguration) {
  struct Case {
    QByteArray config;
    std::string wantLanguage;
  };
  const Case cases[] = {
      {R"({"backends": [], "language": "it"})", "it"},
      {R"({"backends": [], "language": "it", "port": )", "en"},  // unparsable: English
      {R"({"backends": [], "language": ""})", "en"},
      {R"({"backends": [], "language": "fr"})", "en"},
  };
  for (const auto& c : cases) {
    nidora::i18n::SetLanguage("en");
    writeConfig(c.config);
    auto app = nidora::app::Application::New({});
    EXPECT_EQ(nidora::i18n::CurrentLanguage(), c.wantLanguage) << c.config.toStdString();
  }
  nidora::i18n::SetLanguage("en");
  removeConfig();
}
