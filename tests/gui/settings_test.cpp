// The settings page, the about page and the update check, as a person uses
// them in the running program, against loopback servers.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <mutex>

#include "app/application.h"
#include "app/qt_app_storage.h"
#include "display/state_text.h"
#include "backend/config/secret_vault.h"
#include "backend/config/secure_store.h"
#include "base/files.h"
#include "fake_domoticz.h"
#include "fake_storage.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "net/http_client.h"
#include "nidora/build_config.h"
#include "pages/about_page.h"
#include "pages/device_category_page.h"
#include "pages/settings_page.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"
#include "widgets/widgets.h"
#include "tasks/tasks.h"

using namespace nidora;
using backend::config::AppConfig;
using backend::config::BackendEntry;
using nidora::testing::FakeDomoticz;
using nidora::testing::WaitUntil;
using pages::ServerForm;
using pages::SettingsPage;

namespace {

// Looks the key up in the language set at the moment of the call, so an expectation built before a
// change of language keeps the old wording.
QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }

// The settings file the program under test really reads and writes. The fixture deletes it before
// and after each test, so that no test starts from another's servers.
std::string configPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath("com.nidora.app/config.json")
      .toStdString();
}

// Answers as Domoticz on /json.htm, as the update endpoint elsewhere.
void serveDomoticz(FakeDomoticz& server, std::string updateAnswer = R"({"update_available": false})",
                   int updateStatus = 200) {
  // The answers are captured by value because the handler goes on running after this function has
  // returned.
  server.on([updateAnswer, updateStatus](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/json.htm") {
      res.status = updateStatus;
      res.set_content(updateAnswer, "application/json");
      return;
    }
    const std::string param = req.get_param_value("param");
    if (param == "logincheck") {  // the sign-in of a plain-HTTP server
      res.set_header("Set-Cookie", "DMZSID=s_t.999; path=/");
      res.set_content(R"({"status":"OK","title":"logincheck","rights":2})", "application/json");
      return;
    }
    // Commands without a recorded answer get a bare OK, so the program can go on polling without
    // an error that would disturb a test.
    res.set_content(param == "getversion"   ? nidora::testing::fixture("getversion.json")
                    : param == "getdevices" ? nidora::testing::fixture("getdevices_all.json")
                                            : R"({"status": "OK"})",
                    "application/json");
  });
}

std::size_t updateRequests(FakeDomoticz& server) {
  std::size_t n = 0;
  // The comparison adds 1 or 0. The path must stay the one endpointUrl() builds, or the count
  // remains 0.
  for (const auto& s : server.seen()) n += s.path == "/update-check.php";
  return n;
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed before start() is called, so the program begins with its defaults unless the test
    // writes a file of its own in between.
    std::filesystem::remove(configPath());
    serveDomoticz(server);
  }
  void TearDown() override {
    // The program goes while the reload of the last save may still run.
    settings.reset();
    // The page is shared with the application's navigation. The test's reference was dropped just
    // before, so that it does not keep the page alive beyond the application.
    app.reset();
    // The loopback server is a member and outlives TearDown(), so requests still under way can end
    // while someone answers them.
    tasks::WaitForBackgroundTasks(20000);
    // The language belongs to the process and not to a test: one that switched to Italian would
    // change the texts the next one expects.
    i18n::SetLanguage("en");
    std::filesystem::remove(configPath());
  }
  // Called by the test rather than by SetUp(), because settings meant to be found at start have to
  // be in the file first. A failed ASSERT in here leaves just this function, not the test that
  // called it.
  void start() {
    app = app::Application::New({});
    // Sends update checks to the loopback server, where updateRequests() can count them.
    app->SetUpdateEndpoint({endpointUrl(), std::string(48, 'f')});
    app->Window()->resize(1000, 700);
    app->Window()->show();
    app->Navigation().Show("settings");
    settings = std::dynamic_pointer_cast<SettingsPage>(app->Navigation().PageByID("settings"));
    ASSERT_NE(settings, nullptr);
  }
  std::string endpointUrl() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/update-check.php"; }
  std::vector<QString> listTexts() {
    std::vector<QString> out;
    // Picks the rows and the "no servers" line by object name, leaving out other labels such as
    // the badge of the active server. The demo row comes first, so the first stored server is at
    // index 1.
    for (auto* l : settings->Servers().List()->findChildren<QLabel*>())
      if (l->objectName() == "backendText" || l->objectName() == "noBackends") out.push_back(l->text());
    return out;
  }
  // Counts the rows that have such a button. The demo row has none, so row 0 is the first stored
  // server, although the same server is at index 1 in listTexts(). Gives null beyond the last row.
  QPushButton* rowButton(const char* name, int row = 0) {
    auto buttons = settings->Servers().List()->findChildren<QPushButton*>(name);
    return row < buttons.size() ? buttons[row] : nullptr;
  }
  // Returns a copy of the entry as it is now, so a wait has to call it anew each time. An unknown
  // id gives a default entry instead of a failure.
  BackendEntry stored(const std::string& id) {
    for (const auto& e : app->Config().Current().Backends)
      if (e.ID == id) return e;
    return {};
  }
  ServerForm* openAddForm() {
    QTest::mouseClick(settings->Content()->findChild<QPushButton*>("addServer"), Qt::LeftButton);
    // Null when no form has opened, so callers assert on the result before they use it.
    return app->Window()->findChild<ServerForm*>();
  }
  // Leaves the name, the HTTPS box and the second address as the form has them. A test that
  // switches HTTPS does so before calling this, since the switch can rewrite the port.
  void fill(ServerForm* f, const QString& host, int port, const QString& user, const QString& password) {
    f->host->setText(host);
    f->port->setText(QString::number(port));
    f->username->setText(user);
    f->password->setText(password);
  }

  // Declared first and therefore destroyed last, after the application that sends it requests.
  FakeDomoticz server;
  std::unique_ptr<app::Application> app;
  std::shared_ptr<SettingsPage> settings;
};

}  // namespace

TEST_F(Settings, AddTestEditAndDeleteAServer) {
  start();
  // Without a settings file the list holds the row of the demo data and a line saying that nothing
  // else is configured.
  EXPECT_EQ(listTexts(), (std::vector<QString>{"Mock  [demo data]", "No real backends configured"}));
  EXPECT_TRUE(WaitUntil([&] { return app->Servers().HeaderInfo().label == "Mock"; }));

  // Add: the form starts with the usual values and the next free id.
  ServerForm* form = openAddForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->name->text(), "Home");
  EXPECT_EQ(form->port->text(), "8080");
  EXPECT_TRUE(form->active->isChecked());
  fill(form, "127.0.0.1", server.port(), "admin", "secret");
  // From the keyboard, as a screen-reader user does: the result is read by
  // its text (described as the test's result) and takes the focus.
  form->activateWindow();
  // A widget takes the keyboard focus when its window is the active one, so the focus is set after
  // this wait.
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form; }));
  form->test->setFocus();
  QTest::keyClick(form->test, Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return form->result->text() == T("settings.form.test.ok"); }))
      << form->result->text().toStdString();
  QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(form->result);
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(heard->text(QAccessible::Name), "Connection successful!") << "read by its words, the mark only drawn";
  EXPECT_EQ(heard->text(QAccessible::Description), T("settings.form.test"));
  EXPECT_TRUE(form->result->hasFocus());
  // and shows it has it: drawn otherwise than once the focus moves on.
  const QImage focused = form->result->grab().toImage();
  form->name->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return !form->result->hasFocus(); }));
  // The text is the same in both pictures, so a difference can come from the focus mark. Without
  // one, a keyboard user could not see where the focus went.
  EXPECT_NE(form->result->grab().toImage(), focused);
  QTest::keyClick(form->password, Qt::Key_Return);  // Enter saves
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));

  // Saved: in the file without its password, the password in the store, and
  // the program switched to it.
  const std::string file = nidora::testing::readFile(configPath());
  EXPECT_NE(file.find("domoticz_1"), std::string::npos);
  // The password typed above is the literal "secret", so its absence from the whole file shows
  // that it was not written under some other key either.
  EXPECT_EQ(file.find("secret"), std::string::npos);
  backend::config::SecretVault vault(app->Storage());
  // The secret is filed under the entry's id, so the id has to stay the same through later edits
  // for the password to be found again.
  EXPECT_EQ(vault.GetSecret(backend::config::PasswordSecretName("domoticz_1")).value_or(""), "secret");
  ASSERT_TRUE(WaitUntil([&] { return app->Servers().HeaderInfo().label == "Home"; }, 10000)) << app->Servers().HeaderInfo().label;
  EXPECT_EQ(listTexts()[1], QString("Home  —  127.0.0.1:%1").arg(server.port()));
  EXPECT_TRUE(stored("domoticz_1").IsActive);
  EXPECT_EQ(settings->Servers().List()->findChild<QLabel*>("activeBadge")->text(), "ACTIVE");

  // Edit with the password field left empty: the stored password stays.
  QTest::mouseClick(rowButton("editServer"), Qt::LeftButton);
  form = app->Window()->findChild<ServerForm*>();
  ASSERT_NE(form, nullptr);
  // The form opens with the stored password filled in, so an empty field is something the user
  // did, and even that does not erase the password.
  EXPECT_EQ(form->password->text(), "secret");
  form->password->clear();
  form->name->setText("Casa");
  QTest::mouseClick(form->save, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return stored("domoticz_1").Name == "Casa"; }));
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));
  // The entry in memory carries the password although the file does not.
  EXPECT_EQ(stored("domoticz_1").Password, "secret");
  EXPECT_EQ(vault.GetSecret(backend::config::PasswordSecretName("domoticz_1")).value_or(""), "secret");

  // Delete asks first; "No" changes nothing, "Yes" removes entry and password.
  for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    // The same row serves both rounds: "No" leaves it in place, so the button can be pressed again
    // for "Yes".
    QTest::mouseClick(rowButton("deleteServer"), Qt::LeftButton);
    auto* confirm = app->Window()->findChild<QMessageBox*>("confirmDelete");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Delete 'Casa'?");
    QTest::mouseClick(confirm->button(answer), Qt::LeftButton);
    // The box has to be gone before the next round, or findChild() could return the old one.
    ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<QMessageBox*>("confirmDelete"); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return app->Config().Current().Backends.empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return listTexts().back() == "No real backends configured"; }));
  // A secret that is missing and one that is empty both count as removed.
  EXPECT_FALSE(vault.GetSecret(backend::config::PasswordSecretName("domoticz_1")).value_or("").size());
  // With the last server deleted, the program goes back to the demo data by itself.
  ASSERT_TRUE(WaitUntil([&] { return app->Servers().HeaderInfo().label == "Mock"; }, 10000));
}

// A row wider than the window ends in "…" instead of being clipped
// mid-character; the whole text stays in the tooltip and for screen readers.
TEST_F(Settings, AServerRowTooWideForTheWindowEndsInAnEllipsis) {
  start();
  const std::string name = "Casa al mare, quella con il nome lunghissimo che non ci sta";
  // Written straight into the settings and not through the form, so the page is told to read the
  // list again by the OnShow() below.
  ASSERT_TRUE(app->Config().UpdateServers([&](auto& c) {
    BackendEntry e;
    e.ID = "domoticz_1";
    e.Name = name;
    e.Type = backend::config::kBackendDomoticz;
    e.Host = "127.0.0.1";
    e.Port = 1;
    c.Backends.push_back(e);
  }));
  settings->OnShow();
  ASSERT_TRUE(WaitUntil([&] { return listTexts().size() == 2 && listTexts()[1].startsWith(QString::fromStdString(name)); }));
  app->Window()->resize(360, 700);
  auto* label = dynamic_cast<widgets::ElidedLabel*>(settings->Servers().List()->findChildren<QLabel*>("backendText")[1]);
  ASSERT_NE(label, nullptr);
  // The resize reaches the label through the layout. Until the label is narrower than its text
  // there is nothing to cut, and the checks below would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return label->width() < label->fontMetrics().horizontalAdvance(label->text()); }));
  const QString whole = QString::fromStdString(name) + "  —  127.0.0.1:1";
  EXPECT_TRUE(label->Shown().endsWith(QString::fromUtf8("…"))) << label->Shown().toStdString();
  // The shortened text has to fit the room inside the label's margins; otherwise the "…" itself
  // would be clipped.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->Shown()), label->contentsRect().width());
  // text() stays whole while Shown() is the cut form, so code that looks a row up by its text
  // works at any width of the window.
  EXPECT_EQ(label->text(), whole);
  EXPECT_EQ(label->toolTip(), whole);
  EXPECT_EQ(label->accessibleName(), whole);
}

// An entry an older version set to skip certificate checks keeps that
// setting when it is edited with HTTPS off: it is what turns into a trusted
// certificate once HTTPS is on again.
TEST(ServerFormEntry, EditingKeepsTheStoredSkipWithHTTPSOff) {
  QWidget window;
  BackendEntry stored;
  stored.ID = "domoticz_1";
  stored.Name = "Casa";
  stored.Host = "127.0.0.1";
  stored.Port = 8080;
  stored.SkipTLSVerify = true;
  stored.RemoteHost = "127.0.0.2";
  stored.RemotePort = 8080;
  stored.RemoteSkipTLSVerify = true;
  ServerForm form(stored, "domoticz_2", nullptr, {}, &window);
  // The precondition of the test: the entry has no HTTPS, so the form cannot take the skip setting
  // from something the user sees switched on.
  ASSERT_FALSE(form.ssl->isChecked());
  const BackendEntry typed = form.Typed();
  EXPECT_TRUE(typed.SkipTLSVerify);
  EXPECT_TRUE(typed.RemoteSkipTLSVerify);
  // The reverse case: with both flags off in the entry, the form must not turn the skip on by
  // itself.
  stored.SkipTLSVerify = stored.RemoteSkipTLSVerify = false;
  EXPECT_FALSE(ServerForm(stored, "domoticz_2", nullptr, {}, &window).Typed().SkipTLSVerify) << "nothing added";
}

TEST_F(Settings, BothAddressesAndTheAuthenticatorCodeAreTestedFromTheForm) {
  // A plain-HTTP Domoticz whose user signs in with a second factor. What it
  // records is shared with the handler: the application may still call it
  // while the test ends.
  struct Codes {
    // The handler runs on a thread of the server while the test reads the list, so both sides take
    // this lock.
    std::mutex mu;
    std::vector<std::string> sent;
  };
  auto codes = std::make_shared<Codes>();
  server.on([codes](const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    // The order of the branches plays the sign-in through. Basic is refused, so the client has to
    // use logincheck; a missing or wrong code gets "require2fa" and no cookie; the right code gets
    // the cookie, and with it getversion answers properly.
    if (req.has_header("Authorization")) {
      res.status = 401;
      res.set_content(nidora::testing::fixture("unauthorized_401.html"), "text/html;charset=UTF-8");
    } else if (param == "logincheck") {
      std::lock_guard lock(codes->mu);
      // Records a missing code as well, as an empty string, so the list can hold more than what
      // the user typed.
      codes->sent.push_back(req.get_param_value("2fatotp"));
      if (req.get_param_value("2fatotp") == "123456") {
        res.set_header("Set-Cookie", "DMZSID=abc_t.999; HttpOnly; path=/");
        res.set_content(R"({"status":"OK","title":"logincheck","rights":2})", "application/json");
      } else {
        res.set_content(R"({"status":"OK","require2fa":"true"})", "application/json");
      }
    } else if (req.get_header_value("Cookie") == "DMZSID=abc_t.999") {
      res.set_content(nidora::testing::fixture("getversion.json"), "application/json");
    } else {
      res.set_content(nidora::testing::fixture("getversion_not_authenticated.json"), "application/json");
    }
  });
  start();
  ServerForm* form = openAddForm();
  ASSERT_NE(form, nullptr);
  fill(form, "127.0.0.1", server.port(), "admin", "secret");
  EXPECT_TRUE(form->remoteBox->isHidden());
  form->remote->setChecked(true);
  EXPECT_FALSE(form->remoteBox->isHidden());
  form->remoteHost->setText("127.0.0.1");
  form->remotePort->setText("1");  // nobody listens there
  form->remoteSSL->setChecked(false);
  // isVisibleTo() tells whether the warning would be seen if the form were, so the result does not
  // depend on the form being on screen.
  EXPECT_TRUE(form->remotePlainWarning->isVisibleTo(form)) << "plain HTTP across the internet is said to be readable";
  form->remoteSSL->setChecked(true);
  EXPECT_FALSE(form->remotePlainWarning->isVisibleTo(form));
  // Back to plain HTTP, the state that the test of port 1 and the saved entry below expect.
  form->remoteSSL->setChecked(false);
  EXPECT_TRUE(form->code->isHidden());

  QTest::mouseClick(form->test, Qt::LeftButton);
  // The button is enabled before the test starts too, so the text must also have moved on from
  // "testing".
  ASSERT_TRUE(WaitUntil([&] { return form->test->isEnabled() && form->result->text() != T("settings.form.testing"); },
                        10000));
  // One line for each address, home first. The failures are told apart: at home a code is wanted,
  // while the remote address does not answer and is named with its port.
  EXPECT_EQ(form->result->text(), T("settings.form.test.home") + " " + T("settings.form.test.fail.two_factor") + "\n" +
                                      T("settings.form.test.remote") + " " +
                                      QString::fromStdString(i18n::Tf("settings.form.test.fail.no_answer", "127.0.0.1:1")));
  EXPECT_FALSE(form->code->isHidden()) << "the code field appears for a two-factor user";

  // The blanks are deliberate: the handler accepts exactly "123456", so the form has to trim what
  // was typed or pasted.
  form->code->setText(" 123456 ");
  QTest::mouseClick(form->test, Qt::LeftButton);
  // Just the start is compared, because the second line still reports the remote address, where
  // nobody listens.
  ASSERT_TRUE(WaitUntil([&] { return form->result->text().startsWith(T("settings.form.test.home") + " " +
                                                                     T("settings.form.test.ok")); },
                        10000))
      << form->result->text().toStdString();
  {
    std::lock_guard lock(codes->mu);
    EXPECT_NE(std::find(codes->sent.begin(), codes->sent.end(), "123456"), codes->sent.end());
  }

  QTest::mouseClick(form->save, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));
  const BackendEntry saved = stored("domoticz_1");
  // Saving goes through although the remote address failed its test: a server may be out of reach
  // at the moment it is entered.
  EXPECT_EQ(saved.RemoteHost, "127.0.0.1");
  EXPECT_EQ(saved.RemotePort, 1);
  EXPECT_FALSE(saved.RemoteSSL);
  const std::string file = nidora::testing::readFile(configPath());
  EXPECT_NE(file.find("\"remote\""), std::string::npos);
  EXPECT_EQ(file.find("123456"), std::string::npos) << "the code is never stored";
}

TEST_F(Settings, ACertificateThatDoesNotVerifyIsTrustedOnlyWhenTheUserSaysSo) {
  FakeDomoticz tls(/*tls=*/true);
  serveDomoticz(tls);
  start();
  ServerForm* form = openAddForm();
  ASSERT_NE(form, nullptr);
  // HTTPS is switched on before the port is filled in, because the switch can move a usual port;
  // this way the server's own port is what remains.
  form->ssl->setChecked(true);
  fill(form, "127.0.0.1", tls.port(), "admin", "secret");
  EXPECT_FALSE(form->homeCertRow->isVisibleTo(form));
  QTest::mouseClick(form->test, Qt::LeftButton);
  // Not trusted by itself: the fingerprint is shown to compare, and offered.
  const QString fingerprint = QString::fromStdString(nidora::net::FormatFingerprint(tls.certificateSha256()));
  ASSERT_TRUE(WaitUntil([&] { return form->result->text().contains(fingerprint); }, 10000))
      << form->result->text().toStdString();
  EXPECT_TRUE(form->trustCert->isVisibleTo(form));
  // Requests are recorded once they arrive over HTTP, so an empty list means that the password was
  // not sent before the user accepted the certificate.
  EXPECT_TRUE(tls.seen().empty()) << "nothing went over the unverified connection";
  QTest::mouseClick(form->trustCert, Qt::LeftButton);
  // Accepting the certificate repeats the test by itself: there is no second press of the test
  // button here.
  ASSERT_TRUE(WaitUntil([&] { return form->result->text() == T("settings.form.test.ok"); }, 10000))
      << form->result->text().toStdString();
  EXPECT_FALSE(form->trustCert->isVisibleTo(form));
  EXPECT_TRUE(form->homeCertRow->isVisibleTo(form));
  EXPECT_TRUE(form->homeCert->text().contains(fingerprint));
  QTest::mouseClick(form->save, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));
  // The entry keeps the hash as the server reports it; FormatFingerprint() is for display.
  EXPECT_EQ(stored("domoticz_1").TrustedCertificate, tls.certificateSha256());
  EXPECT_NE(nidora::testing::readFile(configPath()).find("\"certificate_sha256\": \"" + tls.certificateSha256()),
            std::string::npos);

  // Editing shows it; "Forget" drops it from the entry.
  QTest::mouseClick(rowButton("editServer", 0), Qt::LeftButton);
  form = app->Window()->findChild<ServerForm*>();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->homeCertRow->isVisibleTo(form));
  QTest::mouseClick(form->forgetHomeCert, Qt::LeftButton);
  EXPECT_FALSE(form->homeCertRow->isVisibleTo(form));
  EXPECT_EQ(form->Typed().TrustedCertificate, "");
  // Leaves the form without saving, so forgetting the certificate stays a change in the form.
  QTest::keyClick(form->name, Qt::Key_Escape);
}

TEST_F(Settings, FormRules) {
  // Test programs run side by side share one keyring: an id of its own
  // keeps another test's password for "domoticz_1" out of this one.
  const std::string casa = "casa-" + std::to_string(QCoreApplication::applicationPid());
  AppConfig c = backend::config::DefaultConfig();
  // Two entries made for the checks below: "Casa" is active, has port 0 and a user name without a
  // password; "Mare" is inactive and uses HTTPS on port 8080. The fields are given by position, so
  // a member added in the middle of BackendEntry would shift them.
  c.Backends = {BackendEntry{casa, "Casa", "domoticz", true, true, "127.0.0.2", 0, "admin", "", false, false, 10},
                BackendEntry{"domoticz_3", "Mare", "domoticz", true, false, "127.0.0.3", 8080, "", "", true, true, 10}};
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  ASSERT_TRUE(c.SaveGeneralSettings(storage));
  start();
  // Port 0 means that none was given, so the row of "Casa" shows the host alone.
  EXPECT_EQ(listTexts(), (std::vector<QString>{"Mock  [demo data]", "Casa  —  127.0.0.2", "Mare  —  127.0.0.3:8080"}));
  // "domoticz_1" and "domoticz_2" are free, yet the next id is 4: numbering goes on from the
  // highest one in use, and an id of another shape does not count.
  EXPECT_EQ(settings->Servers().NextID(), "domoticz_4");

  // The lost password: a user name without a stored password.
  QTest::mouseClick(rowButton("editServer", 0), Qt::LeftButton);
  ServerForm* form = app->Window()->findChild<ServerForm*>();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->PasswordLost());
  EXPECT_TRUE(form->lostWarning->isVisibleTo(form));
  EXPECT_EQ(form->password->placeholderText(), T("settings.form.password.missing"));
  // Every field is named after its row, for screen readers.
  EXPECT_EQ((std::vector<QString>{form->name->accessibleName(), form->host->accessibleName(),
                                  form->port->accessibleName(), form->username->accessibleName(),
                                  form->password->accessibleName()}),
            (std::vector<QString>{"Name", "Host / IP", "Port", "Username", "Password"}));

  // HTTPS moves the usual ports and only them.
  struct Step {
    QString portBefore;
    bool https;
    QString portAfter;
  };
  // The usual ports are 8080 and 443, and an empty field counts as usual: "" with HTTPS on becomes
  // 443. A port the user chose, such as 8443, stays in both directions.
  for (const Step& s : {Step{"8080", true, "443"}, Step{"443", false, "8080"}, Step{"", true, "443"},
                        Step{"8443", false, "8443"}, Step{"8443", true, "8443"}}) {
    // Set to the opposite first, because setChecked() with the present value emits no signal. The
    // port is written between the two switches, since the first may already have changed it.
    form->ssl->setChecked(!s.https);
    form->port->setText(s.portBefore);
    form->ssl->setChecked(s.https);
    EXPECT_EQ(form->port->text(), s.portAfter) << s.portBefore.toStdString() << " https " << s.https;
    EXPECT_EQ(form->basicHttp->isVisibleTo(form), !s.https) << "Basic over HTTP is a plain-HTTP choice";
  }

  // An invalid port stops the test at once, without a request.
  server.clear();
  // Not a number as a whole, so ParsePort() rejects it; the leading "80" is not used.
  form->port->setText("80a");
  QTest::mouseClick(form->test, Qt::LeftButton);
  EXPECT_EQ(form->result->text(), T("settings.form.port.invalid"));
  EXPECT_TRUE(form->test->isEnabled()) << "no test under way (the button waits for one)";
  EXPECT_TRUE(server.seen().empty());
  // The test tells a refused plain-HTTP login apart (a server that refuses
  // Basic over HTTP and has no session sign-in either; getversion answers
  // everyone).
  server.on([](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("param") == "getversion") {
      res.set_content(nidora::testing::fixture("getversion_not_authenticated.json"), "application/json");
      return;
    }
    res.status = 401;
    res.set_content(nidora::testing::fixture("unauthorized_401.html"), "text/html;charset=UTF-8");
  });
  // The last step of the table left HTTPS on, while this server speaks plain HTTP. The switch
  // comes before the port so that the port typed last stands.
  form->ssl->setChecked(false);
  form->host->setText("127.0.0.1");
  form->port->setText(QString::number(server.port()));
  form->password->setText("pw");
  QTest::mouseClick(form->test, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return form->result->text() == T("settings.form.test.fail.plain_http"); }))
      << form->result->text().toStdString();

  // Saved with "Set as active backend" off, then on for the other server.
  form->active->setChecked(false);
  form->basicHttp->setChecked(true);
  form->port->setText("not a port");  // a save stores 8080
  QTest::mouseClick(form->save, Qt::LeftButton);
  // The entry had port 0, so reading 8080 here also shows that the save has gone through.
  ASSERT_TRUE(WaitUntil([&] { return stored(casa).Port == 8080; }));
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));
  EXPECT_FALSE(stored(casa).IsActive);
  EXPECT_TRUE(stored(casa).BasicOverHTTP);
  EXPECT_NE(nidora::testing::readFile(configPath()).find("\"basic_auth_over_http\": true"), std::string::npos);
  // The timeout given in the file survives an edit that did not touch it.
  EXPECT_EQ(stored(casa).Timeout, 10);
  QTest::mouseClick(rowButton("editServer", 1), Qt::LeftButton);
  form = app->Window()->findChild<ServerForm*>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->port->text(), "443") << "an HTTPS entry on the HTTP port opens with the HTTPS port";
  form->active->setChecked(true);
  QTest::keyClick(form->name, Qt::Key_Escape);  // Esc cancels
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<ServerForm*>(); }));
  // Ticking the box changed the form alone; the cancelled form has left the stored entry as it
  // was.
  EXPECT_FALSE(stored("domoticz_3").IsActive);
  QTest::mouseClick(rowButton("editServer", 1), Qt::LeftButton);
  form = app->Window()->findChild<ServerForm*>();
  form->active->setChecked(true);
  QTest::mouseClick(form->save, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return stored("domoticz_3").IsActive; }));
  // Counts by adding the flags. Exactly one server may be active, whichever was saved last.
  int active = 0;
  for (const auto& e : app->Config().Current().Backends) active += e.IsActive;
  EXPECT_EQ(active, 1);
}

// Parsing looks at the form of the number, not at its range: "-1" and "0" come back as they are
// and are left for the caller to judge. A trailing blank, a hexadecimal prefix, a sign without
// digits and a number beyond 64 bits give nothing.
TEST(SettingsPort, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : {Case{"8080", 8080}, Case{"+443", 443}, Case{"-1", -1}, Case{"0", 0}, Case{"", std::nullopt},
                        Case{"80 ", std::nullopt}, Case{"0x50", std::nullopt}, Case{"+", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}})
    EXPECT_EQ(pages::ParsePort(c.text), c.want) << c.text;
}

TEST_F(Settings, GeneralSettingsApplyAtOnceAndSave) {
  AppConfig c = backend::config::DefaultConfig();
  // A date the program would not write by itself, so that finding it again after the save proves
  // it was left alone.
  c.LastUpdateCheckDate = "2026-12-01";
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  ASSERT_TRUE(c.SaveGeneralSettings(storage));
  start();
  EXPECT_TRUE(settings->General().UpdateCheckBox()->isChecked()) << "no flag in the file means on";
  EXPECT_FALSE(settings->General().HasUnsavedChanges());

  // The slider takes effect at once, and marks the settings unsaved.
  settings->General().IntervalSlider()->setValue(10);
  EXPECT_EQ(settings->General().IntervalLabel()->text(), "Device refresh interval: 10 s");
  // The running service uses the new interval before anything is saved; the file follows with the
  // save.
  EXPECT_EQ(app->Service().RefreshInterval(), std::chrono::seconds(10));
  EXPECT_TRUE(settings->General().HasUnsavedChanges());
  EXPECT_EQ(settings->General().SaveButton()->property("importance").toString(), "warning");

  // Italian and save: the catalogue switches and the restart dialog speaks Italian.
  for (auto* radio : settings->Content()->findChildren<QRadioButton*>())
    if (radio->text() == "Italiano") radio->click();
  EXPECT_EQ(i18n::T("settings.general.saved"), "✓ Saved") << "nothing applies before Save";
  QTest::mouseClick(settings->General().SaveButton(), Qt::LeftButton);
  // Checked before the event loop runs again, so the button must be disabled within the click
  // itself; a second press cannot start another write.
  EXPECT_FALSE(settings->General().SaveButton()->isEnabled()) << "written in the background, once";
  // The status still reads in English, while the dialog opened by the same save is already in
  // Italian.
  ASSERT_TRUE(WaitUntil([&] { return settings->General().SaveStatus()->text() == "✓ Saved"; }))
      << settings->General().SaveStatus()->text().toStdString();
  EXPECT_TRUE(settings->General().SaveButton()->isEnabled());
  EXPECT_FALSE(settings->General().HasUnsavedChanges());
  auto* restart = app->Window()->findChild<QMessageBox*>("restartDialog");
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(restart->windowTitle(), "Riavvio necessario");
  EXPECT_EQ(restart->text(), T("settings.language.restart.msg"));
  restart->close();
  // Waits until the dialog is really gone, so that finding none after the second save means that
  // none was opened.
  ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<QMessageBox*>("restartDialog"); }));
  EXPECT_EQ(app->Config().Current().Language, "it");
  EXPECT_EQ(app->Config().Current().RefreshIntervalSec, 10);
  EXPECT_EQ(app->Config().Current().LastUpdateCheckDate, "2026-12-01") << "the flag did not change";

  // Saving again without a new language: no dialog. Turning the check off
  // clears the date of the last check; the status goes after 2 s.
  settings->General().UpdateCheckBox()->setChecked(false);
  QTest::mouseClick(settings->General().SaveButton(), Qt::LeftButton);
  // Waits for the button and not for the text, because "✓ Saved" may still be there from the first
  // save.
  ASSERT_TRUE(WaitUntil([&] { return settings->General().SaveButton()->isEnabled(); }));
  EXPECT_EQ(app->Window()->findChild<QMessageBox*>("restartDialog"), nullptr);
  // The flag is optional: unset counts as on, as seen at the start, so switching it off has to
  // store an explicit false.
  EXPECT_EQ(app->Config().Current().UpdateCheckEnabled, std::optional<bool>(false));
  EXPECT_EQ(app->Config().Current().LastUpdateCheckDate, "");
  EXPECT_FALSE(settings->General().SaveStatus()->isHidden());
  EXPECT_TRUE(WaitUntil([&] { return settings->General().SaveStatus()->isHidden(); }, 4000));
  const std::string file = nidora::testing::readFile(configPath());
  EXPECT_NE(file.find("\"it\""), std::string::npos);
}

TEST_F(Settings, StateWordsInTheInterfaceLanguageAreSavedAndRedrawTheCards) {
  // The choice of words belongs to the process. A destructor puts it back even when a failed
  // ASSERT leaves the test early.
  struct Restore {
    ~Restore() { display::SetStateWords(display::StateWords::Italian); }
  } restore;
  start();
  // The lock of the demo data, which says its state in a word.
  app->Navigation().Show("dashboard");
  // Matches the state the lock reports as well as the word on its card, so a lock in another state
  // cannot pass. Gives false until the page exists, which lets it be polled.
  const auto lockShows = [&](const char* word) {
    auto page = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("dashboard"));
    if (!page) return false;
    // The grid's cells are all cards.
    for (auto* c : page->Grid()->viewport()->findChildren<widgets::DeviceCard*>())
      if (c->GetDevice().Type == models::kTypeLock && c->GetDevice().Status == "on" && c->Shown().value == word)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return lockShows("Chiusa"); })) << "the fixed Italian words by default";
  app->Navigation().Show("settings");

  auto* group = settings->Content()->findChild<QButtonGroup*>("stateWordsGroup");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->buttons().size(), 2);
  EXPECT_EQ(group->checkedButton()->text(), "Italian (as always)");
  EXPECT_FALSE(group->checkedButton()->accessibleDescription().isEmpty());
  group->buttons()[1]->click();
  EXPECT_EQ(group->buttons()[1]->text(), "In the interface language");
  EXPECT_TRUE(settings->General().HasUnsavedChanges());
  EXPECT_EQ(display::CurrentStateWords(), display::StateWords::Italian) << "nothing applies before Save";
  QTest::mouseClick(settings->General().SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return settings->General().SaveStatus()->text() == "✓ Saved"; }));
  // The file holds a word of its own for each choice, "interface" or "italian", independent of the
  // label on the button.
  EXPECT_EQ(app->Config().Current().StateWords, "interface");
  EXPECT_EQ(display::CurrentStateWords(), display::StateWords::InterfaceLanguage);
  EXPECT_EQ(app->Window()->findChild<QMessageBox*>("restartDialog"), nullptr) << "no restart for the words";
  app->Navigation().Show("dashboard");
  EXPECT_TRUE(WaitUntil([&] { return lockShows("Locked"); }));
  app->Navigation().Show("settings");
  EXPECT_NE(nidora::testing::readFile(configPath()).find("\"state_words\": \"interface\""), std::string::npos);

  // Back to the fixed words, and a program started on the file says the
  // words it was saved with.
  group->buttons()[0]->click();
  QTest::mouseClick(settings->General().SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return display::CurrentStateWords() == display::StateWords::Italian; }));
  EXPECT_EQ(app->Config().Current().StateWords, "italian");
  app->Navigation().Show("dashboard");
  EXPECT_TRUE(WaitUntil([&] { return lockShows("Chiusa"); }));
  // Changes the settings behind the running program's back, without the page's save that would
  // apply the words at once.
  ASSERT_TRUE(app->Config().Update([](AppConfig& c) { c.StateWords = "interface"; }));
  settings.reset();
  app.reset();
  // The words are put back to Italian by hand after the old program has gone, so it can only be
  // the new one, reading the file, that changes them.
  display::SetStateWords(display::StateWords::Italian);
  app = app::Application::New({});
  EXPECT_EQ(display::CurrentStateWords(), display::StateWords::InterfaceLanguage);
}

TEST_F(Settings, EveryLanguageFitsANarrowWindow) {
  // A phone-wide window (420 px): no check box, button or label of the
  // general settings is wider than the page, and the server form is no
  // wider than the window, in any language.
  for (const auto& lang : i18n::Available()) {
    SCOPED_TRACE(lang.Code);
    app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
    AppConfig c = backend::config::DefaultConfig();
    c.Language = lang.Code;
    // Written before start(), because the program takes its language from the file when it is
    // created.
    ASSERT_TRUE(c.SaveGeneralSettings(storage));
    start();
    app->Window()->resize(420, 860);
    auto* tabs = qobject_cast<QTabWidget*>(settings->Content());
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(&settings->General());
    auto* scroll = settings->General().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return scroll->isVisible() && app->Window()->width() == 420; }));
    // The window has its width, but layout requests may still be queued; they are handled before
    // sizes are read.
    QCoreApplication::processEvents();
    const int page = scroll->viewport()->width();
    // Compared with the viewport, not the window: margins and a scroll bar take part of the 420
    // px. Content with a larger minimum would have to be scrolled sideways.
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(), page);
    for (auto* w : scroll->widget()->findChildren<QAbstractButton*>())
      EXPECT_LE(w->minimumSizeHint().width(), page) << w->text().toStdString();
    ServerForm* form = openAddForm();
    ASSERT_NE(form, nullptr);
    EXPECT_LE(form->minimumSizeHint().width(), 420);
    for (auto* w : form->findChildren<QAbstractButton*>())
      EXPECT_LE(w->minimumSizeHint().width(), 420) << w->text().toStdString();
    form->reject();
    // The same order as in TearDown(). Without it, the next start() would create a new application
    // while the old one still exists.
    settings.reset();
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
  }
}

TEST_F(Settings, CheckNowAndTheDailyCheck) {
  start();
  struct Case {
    const char* what;
    int status;
    std::string body;
    QString status_text;  // empty: the dialog opens
    bool changelog;
  };
  // The table covers a failed request, no update, and an update with and without a change log. The
  // last two leave the status text empty, which makes the loop expect the dialog instead.
  const Case cases[] = {
      {"503", 503, "busy", "Check failed: update check: risposta HTTP 503", false},
      {"up to date", 200, R"({"update_available": false})", T("settings.general.update_check.uptodate"), false},
      {"with change log", 200,
       R"({"update_available": true, "latest_version": "0.3", "release_date": "2026-12-01", "changelog": "Faster"})",
       "", true},
      {"without change log", 200, R"({"update_available": true, "latest_version": "0.3", "release_date": "x"})", "",
       false},
  };
  const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serveDomoticz(server, c.body, c.status);
    (void)app->Config().Update([](AppConfig& cfg) { cfg.LastUpdateCheckDate = "2000-01-01"; });
    QTest::mouseClick(settings->General().CheckNowButton(), Qt::LeftButton);
    EXPECT_FALSE(settings->General().CheckNowButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return settings->General().CheckNowButton()->isEnabled(); }));
    // The button can come back before the date has been stored, so the tasks that run in order are
    // waited for before the date is read.
    tasks::WaitForInOrder(5000);
    // A check that failed leaves the old date in place and so does not use up the day's check; an
    // answered one sets today's date, whether or not there is an update.
    EXPECT_EQ(app->Config().Current().LastUpdateCheckDate, c.status == 200 ? today : "2000-01-01");
    auto* dialog = app->Window()->findChild<QDialog*>("updateDialog");
    if (!c.status_text.isEmpty()) {
      EXPECT_EQ(settings->General().UpdateStatus()->text(), c.status_text);
      EXPECT_EQ(dialog, nullptr);
      continue;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("updateVersion")->text(),
              QString::fromStdString(i18n::Tf("update.version_line", "0.3", c.changelog ? "2026-12-01" : "x")));
    // The scroll area exists just when the answer had a change log, so an update without one shows
    // no empty box.
    EXPECT_EQ(dialog->findChild<QScrollArea*>("updateChangelog") != nullptr, c.changelog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("updateLater"), Qt::LeftButton);
    // The next round looks for a dialog by the same name, so this one has to be gone first.
    ASSERT_TRUE(WaitUntil([&] { return !app->Window()->findChild<QDialog*>("updateDialog"); }));
  }

  // The daily check: once a day, and never when turned off (Check now
  // still works then).
  serveDomoticz(server);
  // Forgets the requests of the rounds above, so the counts below start from 0.
  server.clear();
  (void)app->Config().Update([](AppConfig& cfg) { cfg.LastUpdateCheckDate.clear(); });
  app->Updates().CheckIfDue();
  ASSERT_TRUE(WaitUntil([&] { return app->Config().Current().LastUpdateCheckDate == today; }));
  // The date is today's by now, so this second call must send nothing; the count after it stays at
  // 1.
  app->Updates().CheckIfDue();
  ASSERT_TRUE(nidora::testing::Settle(5000));
  EXPECT_EQ(updateRequests(server), 1u);
  (void)app->Config().Update([](AppConfig& cfg) {
    // With the date cleared the check would be due again, so nothing but the flag can hold it
    // back.
    cfg.LastUpdateCheckDate.clear();
    cfg.SetUpdateCheckEnabled(false);
  });
  app->Updates().CheckIfDue();
  ASSERT_TRUE(nidora::testing::Settle(5000));
  EXPECT_EQ(updateRequests(server), 1u) << "turned off: nothing is sent";
  QTest::mouseClick(settings->General().CheckNowButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return settings->General().CheckNowButton()->isEnabled(); }));
  // A press of the button is a wish of the user and goes out even with the daily check off: 1
  // request before, 2 now.
  EXPECT_EQ(updateRequests(server), 2u);
}

TEST(About, ContactRowAndLinksLookedUpWhenPressed) {
  std::vector<QUrl> opened;
  for (bool mobile : {false, true}) {
    auto page = pages::NewAboutPage(mobile, [&](const QUrl& url) { opened.push_back(url); });
    auto* row = page->Content()->findChild<QWidget*>("aboutContactRow");
    auto* box = qobject_cast<QBoxLayout*>(row->layout());
    EXPECT_EQ(box->direction(), mobile ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    EXPECT_NE(page->Content()->findChild<QLabel*>("aboutUpdatePrivacy")->text().indexOf("0.2"), -1);
  }
  // Five blocks, each followed by a separator, then the copyright line.
  {
    auto page = pages::NewAboutPage(false, [](const QUrl&) {});
    auto* copyright = page->Content()->findChild<QLabel*>("aboutCopyright");
    ASSERT_NE(copyright, nullptr);
    QLayout* box = copyright->parentWidget()->layout();
    std::vector<QWidget*> items;
    // Spacers and nested layouts have no widget and are left out, so the positions below count
    // widgets alone.
    for (int i = 0; i < box->count(); ++i)
      if (QWidget* w = box->itemAt(i)->widget()) items.push_back(w);
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items.back(), copyright);
    for (std::size_t i = 1; i < items.size(); i += 2) {
      auto* line = qobject_cast<QFrame*>(items[i]);
      EXPECT_TRUE(line && line->frameShape() == QFrame::HLine) << "item " << i << " is a separator";
    }
  }
  // Built in English, pressed after a switch to Italian: the Italian pages.
  auto page = pages::NewAboutPage(false, [&](const QUrl& url) { opened.push_back(url); });
  const QString englishLabel = page->Content()->findChild<QPushButton*>("aboutManual")->text();
  i18n::SetLanguage("it");
  // Empties the list right before the presses, so the comparison sees these four addresses alone,
  // in the order of the buttons.
  opened.clear();
  for (const char* name : {"aboutManual", "aboutSite", "aboutDisclaimer", "aboutMail"})
    page->Content()->findChild<QPushButton*>(name)->click();
  // Built while Italian is still set, since T() reads the current language; after the switch back
  // it would give the English addresses.
  const std::vector<QUrl> want = {QUrl(T("about.manual.url")), QUrl(T("about.link.url")),
                                  QUrl(T("about.disclaimer.link.url")),
                                  QUrl(QString("mailto:") + QString::fromUtf8(nidora::build::kFeedbackEmail))};
  i18n::SetLanguage("en");
  EXPECT_EQ(opened, want);
  EXPECT_EQ(page->Content()->findChild<QPushButton*>("aboutManual")->text(), englishLabel) << "labels stay";
  // T() is English again here. If both languages had the same address, the comparison above could
  // not tell a link looked up when pressed from one fixed when the page was built.
  EXPECT_NE(want[0], QUrl(T("about.manual.url"))) << "the two languages have different manuals";
}
