// Runs the GUI tests inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "modules/modules.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application keeps its files under XDG_DATA_HOME: point it at a
  // throw-away folder so tests never touch the user's configuration.
  QTemporaryDir dataHome;
  qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
  // The same for the saved device lists, which a later start would show.
  QTemporaryDir cacheHome;
  qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  nidora::modules::SetDir(QStringLiteral(NIDORA_MODULE_DIR));
  // Every test starts without saved lists, also when several run in one
  // process (the ThreadSanitizer run).
  struct FreshCache : ::testing::EmptyTestEventListener {
    explicit FreshCache(QString path) : path(std::move(path)) {}
    void OnTestStart(const ::testing::TestInfo&) override {
      QDir(path).removeRecursively();
      QDir().mkpath(path);
    }
    QString path;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshCache(cacheHome.path()));
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
