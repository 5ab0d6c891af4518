// The login entry: what is written passes the desktop's own validator for
// any program path, goes where the session looks for it, and goes away.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/autostart.h"
#include "app/command_line.h"
#include "base/files.h"

using nidora::app::AutostartEntry;

namespace {

// desktop-file-validate's verdict on `text` ("" when it passes).
std::string validate(const QTemporaryDir& dir, const std::string& text) {
  const QString path = dir.filePath(QStringLiteral("com.nidora.app.desktop"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "cannot write";
  f.write(QByteArray::fromStdString(text));
  f.close();
  QProcess check;
  check.start(QStringLiteral("desktop-file-validate"), {path});
  if (!check.waitForFinished(10000)) return "validator did not finish";
  const std::string said = check.readAllStandardOutput().toStdString() + check.readAllStandardError().toStdString();
  return check.exitCode() == 0 && said.empty() ? std::string() : said.empty() ? "failed" : said;
}

}  // namespace

TEST(Autostart, TheEntryIsValidAndRunsTheProgramWhereverItLives) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    std::string program;
    bool hidden;
    std::string exec;
  } cases[] = {
      {"/usr/bin/nidora", false, "Exec=/usr/bin/nidora\n"},
      {"/usr/bin/nidora", true, "Exec=/usr/bin/nidora --hidden\n"},
      // Reserved characters: quoted, with what stays special escaped, and
      // the string's own escaping of the backslash on top.
      {"/home/anna/My Apps/nidora", true, "Exec=\"/home/anna/My Apps/nidora\" --hidden\n"},
      {"/opt/a$b`c\"d\\e/nidora", false, "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e/nidora\"\n"},
      // A field code would be expanded by the session: "%" is doubled.
      {"/opt/100%/nidora", false, "Exec=/opt/100%%/nidora\n"},
  };
  for (const auto& c : cases) {
    auto text = AutostartEntry(c.program, c.hidden);
    ASSERT_TRUE(text) << c.program;
    EXPECT_NE(text->find(c.exec), std::string::npos) << *text;
    EXPECT_EQ(validate(dir, *text), "") << c.program;
  }
  // A path the format cannot hold is refused, not written wrong.
  EXPECT_FALSE(AutostartEntry("/opt/two\nlines/nidora", false));
}

TEST(Autostart, TheSettingWritesAndRemovesTheEntryOfTheSession) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  const std::string path = dir.path().toStdString() + "/autostart/com.nidora.app.desktop";
  EXPECT_EQ(nidora::app::AutostartPath(), path);
  EXPECT_FALSE(nidora::app::AutostartEnabled());

  ASSERT_TRUE(nidora::app::SetAutostart(true, true));
  EXPECT_TRUE(nidora::app::AutostartEnabled());
  auto written = nidora::base::ReadWholeFile(path);
  ASSERT_TRUE(written && *written);
  EXPECT_NE((*written)->find(" --hidden\n"), std::string::npos);
  EXPECT_EQ(validate(dir, **written), "");

  ASSERT_TRUE(nidora::app::SetAutostart(true, false));
  written = nidora::base::ReadWholeFile(path);
  EXPECT_EQ((*written)->find("--hidden"), std::string::npos) << "rewritten when the tray setting changes";

  ASSERT_TRUE(nidora::app::SetAutostart(false, false));
  EXPECT_FALSE(nidora::app::AutostartEnabled());
  EXPECT_TRUE(nidora::app::SetAutostart(false, false)) << "removing what is not there is no error";
  if (before.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", before);

  // The entry's option is understood.
  EXPECT_TRUE(nidora::app::ParseCommandLine({"nidora", "--hidden"}).hidden);
  EXPECT_FALSE(nidora::app::ParseCommandLine({"nidora"}).hidden);
}
