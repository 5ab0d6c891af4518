/*
 * Builds a dialog from one server entry, reads the fields back into a new entry, and runs two slow
 * jobs on it: a connection test and a save. The constructor runs the build steps in an order that
 * matters, because handlers wired in one step use widgets made in an earlier one. Typed() turns
 * the fields into an entry for both jobs, so a test and a save see the same values. Trusted
 * certificates live in the two pin strings rather than in a field: the test offers them, a click
 * takes them, and showCertificates() brings the rows into line after a change. Both jobs report
 * through callbacks that put the buttons and the result text back in order.
 */
#include "pages/server_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <charconv>

#include "base/printf.h"
#include "net/http_client.h"
#include "pages/settings_parts.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::pages {

namespace config = backend::config;
using base::Context;
using settings::PlainLabel;
using settings::T;
using settings::Tf;
using settings::ThemedButton;

namespace {

// The message of a failed connection test: what happened and what to do.
QString testFailure(const backend::ConnectionCheck& check, const BackendEntry& e) {
  const std::string where = base::Sprintf("%s:%d", e.Host, e.Port);
  // None and Other leave the switch for the general message, which quotes the check's own error.
  // TestConnection() answers None with its success text and does not call this for it.
  switch (check.problem) {
    case backend::ConnectionProblem::BadAddress: return T("settings.form.test.fail.bad_address");
    case backend::ConnectionProblem::NoAnswer: return Tf("settings.form.test.fail.no_answer", where);
    case backend::ConnectionProblem::TimedOut: return Tf("settings.form.test.fail.timeout", where);
    case backend::ConnectionProblem::Certificate:
      return Tf("settings.form.test.fail.certificate", net::FormatFingerprint(check.certificate));
    case backend::ConnectionProblem::CertificateChanged:
      return Tf("settings.form.test.fail.certificate_changed", net::FormatFingerprint(check.certificate));
    case backend::ConnectionProblem::TLSFailed: return T("settings.form.test.fail.tls");
    case backend::ConnectionProblem::CredentialsNeeded: return T("settings.form.test.fail.credentials_needed");
    case backend::ConnectionProblem::WrongCredentials: return T("settings.form.test.fail.credentials");
    case backend::ConnectionProblem::PlainHTTPLogin: return T("settings.form.test.fail.plain_http");
    case backend::ConnectionProblem::TwoFactor: return T("settings.form.test.fail.two_factor");
    case backend::ConnectionProblem::NotTheServer: return Tf("settings.form.test.fail.not_domoticz", where);
    case backend::ConnectionProblem::None:
    case backend::ConnectionProblem::Other: break;
  }
  return Tf("settings.form.test.fail", check.error.Message());
}

}  // namespace

// Empty text, a sign alone, a leading space, a trailing letter or a number too large for 64 bits
// all give nothing; "8080" gives 8080 and "-5" gives -5. What to do without a number is left to
// the caller: Typed() puts in a default, TestConnection() stops with a message.
std::optional<std::int64_t> ParsePort(const QString& text) {
  const std::string s = text.toStdString();
  std::string_view digits(s);
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so "80a" is
  // caught only by comparing the end pointer. Overflow arrives through the error code.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// An existing entry keeps its ID, and newID is used only when adding. Either the save function or
// the tester may be empty: onSave() then just accepts the dialog, and a test reports an error.
ServerForm::ServerForm(const std::optional<BackendEntry>& entry, std::string newID, SaveFn saveFn,
                       backend::ConnectionTester tester, QWidget* window)
    : QDialog(window),
      id_(entry ? entry->ID : std::move(newID)),
      editing_(entry.has_value()),
      save_(std::move(saveFn)),
      tester_(std::move(tester)) {
  setObjectName(QStringLiteral("serverForm"));
  // The form deletes itself when it closes, so a callback that can arrive later must check that it
  // still exists, as onSave() does with a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(T("settings.form.title"));
  setMinimumWidth(420);
  // An entry with a user name but no password counts as having lost its password; one with neither
  // does not. This has to be set before buildAddress(), which picks the password hint and the
  // warning by it.
  passwordLost_ = editing_ && !entry->Username.empty() && entry->Password.empty();

  auto* box = new QVBoxLayout(this);
  // A long test result (a certificate's fingerprint) grows the form instead
  // of squeezing its fields.
  box->setSizeConstraint(QLayout::SetMinimumSize);
  // When adding, the builders get a default entry, so they can read its fields freely. They look
  // at editing_ wherever a new server should start with something other than the entry's default.
  const BackendEntry initial = entry.value_or(BackendEntry{});
  buildAddress(box, initial);
  buildSecurity(box, initial);
  buildRemote(box, initial);
  buildTest(box);
  buildButtons(box);
  // The checkbox signals do not cover each starting state: HTTPS left off sends no signal, and the
  // remote box is ticked before its handler is connected. This call gives both certificate rows
  // their right first visibility.
  showCertificates();
  name->setFocus();
}

QLineEdit* ServerForm::addField(QFormLayout* into, const char* labelKey, const char* hintKey, const QString& value,
                                const char* objectName) {
  auto* edit = new QLineEdit(value, this);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setPlaceholderText(T(hintKey));
  edit->setAccessibleName(T(labelKey));
  auto* label = PlainLabel(T(labelKey));
  label->setBuddy(edit);
  into->addRow(label, edit);
  return edit;
}

// Makes the row without deciding whether it shows; that is showCertificates()'s part. `label` and
// `forget` are references to the caller's members and are filled in here. `pin` is kept by the
// click handler, so it must point to something that lives as long as the form, such as a member.
QWidget* ServerForm::certificateRow(QLabel*& label, QPushButton*& forget, const char* labelName,
                                    const char* buttonName, std::string* pin) {
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(24, 0, 0, 0);
  label = PlainLabel();
  label->setObjectName(QString::fromLatin1(labelName));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  forget = new QPushButton(T("settings.form.certificate.forget"), row);
  forget->setObjectName(QString::fromLatin1(buttonName));
  forget->setAutoDefault(false);
  forget->setAccessibleName(T("settings.form.certificate.forget.a11y"));
  h->addWidget(label, 1);
  h->addWidget(forget, 0, Qt::AlignTop);
  // Forgetting changes only the form's copy. The stored entry changes when the form is saved.
  connect(forget, &QPushButton::clicked, this, [this, pin] {
    pin->clear();
    showCertificates();
  });
  return row;
}

// A new server starts with sample values in the fields as real text, not as hints, so they are
// tested and saved unless the user replaces them.
void ServerForm::buildAddress(QVBoxLayout* box, const BackendEntry& initial) {
  auto* form = new QFormLayout();
  name = addField(form, "settings.form.name", "settings.form.name.hint", editing_ ? QString::fromStdString(initial.Name) : "Home",
               "nameEdit");
  host = addField(form, "settings.form.host", "settings.form.host.hint",
               editing_ ? QString::fromStdString(initial.Host) : "192.168.1.100", "hostEdit");
  port = addField(form, "settings.form.port", "settings.form.port.hint",
               editing_ ? QString::number(initial.Port) : QStringLiteral("8080"), "portEdit");
  username = addField(form, "settings.form.username", "settings.form.username.hint", QString::fromStdString(initial.Username),
                   "usernameEdit");
  password = addField(form, "settings.form.password",
                   passwordLost_ ? "settings.form.password.missing" : "settings.form.password.hint",
                   QString::fromStdString(initial.Password), "passwordEdit");
  password->setEchoMode(QLineEdit::Password);
  box->addLayout(form);

  // The label is always created and is left empty and hidden when no password was lost, so the
  // member is valid in either case.
  lostWarning = PlainLabel(passwordLost_ ? QStringLiteral("⚠ ") + T("settings.form.password.lost_warning") : QString());
  lostWarning->setObjectName(QStringLiteral("lostWarning"));
  widgets::SpeakInWords(lostWarning, lostWarning->text());
  lostWarning->setWordWrap(true);
  QFont bold = lostWarning->font();
  bold.setBold(true);
  lostWarning->setFont(bold);
  lostWarning->setVisible(passwordLost_);
  box->addWidget(lostWarning);

}

// Needs the port field from buildAddress(), because the HTTPS handler rewrites it. The pins are
// loaded before the checkbox gets its initial value, since that can already run
// showCertificates(), which reads them.
void ServerForm::buildSecurity(QVBoxLayout* box, const BackendEntry& initial) {
  ssl = new QCheckBox(T("settings.form.ssl"), this);
  ssl->setObjectName(QStringLiteral("sslCheck"));
  // The certificate trusted on first use (a server with a certificate of its
  // own): shown with its fingerprint, and forgotten on request.
  homePin_ = editing_ ? initial.TrustedCertificate : std::string();
  legacySkip_ = editing_ && initial.SkipTLSVerify;
  remotePin_ = editing_ ? initial.RemoteTrustedCertificate : std::string();
  remoteLegacySkip_ = editing_ && initial.RemoteSkipTLSVerify;
  homeCertRow = certificateRow(homeCert, forgetHomeCert, "homeCertificate", "forgetHomeCertificate", &homePin_);
  active = new QCheckBox(T("settings.form.active"), this);
  active->setObjectName(QStringLiteral("activeCheck"));
  // The usual ports follow HTTPS; a port of one's own is left alone. Wired
  // before the initial value, so an entry with HTTPS on goes through it too.
  connect(ssl, &QCheckBox::toggled, this, [this](bool on) {
    // Only the two usual ports or an empty field are replaced. Ticking HTTPS turns 8080 into 443
    // and unticking turns it back, while 8443 stays as it is both ways.
    const QString p = port->text();
    if (on) {
      if (p == "8080" || p.isEmpty()) port->setText(QStringLiteral("443"));
    } else {
      if (p == "443" || p.isEmpty()) port->setText(QStringLiteral("8080"));
    }
    showCertificates();
  });
  ssl->setChecked(editing_ && initial.SSL);
  active->setChecked(editing_ ? initial.IsActive : true);
  // Plain HTTP signs in with the server's own session; Basic authentication
  // there puts the password, readable, into every request.
  basicHttp = new QCheckBox(T("settings.form.basic_http"), this);
  basicHttp->setObjectName(QStringLiteral("basicHttpCheck"));
  basicHttp->setToolTip(T("settings.form.basic_http.tip"));
  basicHttp->setAccessibleDescription(basicHttp->toolTip());
  // The handler that follows is connected only after `basicHttp` exists, and so after HTTPS got
  // its initial value. The first tick and visibility are therefore set by hand here.
  basicHttp->setChecked(editing_ && !initial.SSL && initial.BasicOverHTTP);
  basicHttp->setVisible(!ssl->isChecked());
  connect(ssl, &QCheckBox::toggled, this, [this](bool on) {
    basicHttp->setVisible(!on);
    // Unticked as well as hidden, so switching HTTPS on and off again does not bring Basic
    // authentication back without a new choice.
    if (on) basicHttp->setChecked(false);
  });
  box->addWidget(ssl);
  box->addWidget(homeCertRow);
  box->addWidget(basicHttp);
  box->addWidget(active);

}

void ServerForm::buildRemote(QVBoxLayout* box, const BackendEntry& initial) {
  // A second address of the same server, for when the home one does not
  // answer (away from home).
  remote = new QCheckBox(T("settings.form.remote"), this);
  remote->setObjectName(QStringLiteral("remoteCheck"));
  remoteBox = new QWidget(this);
  remoteBox->setObjectName(QStringLiteral("remoteBox"));
  auto* remoteForm = new QFormLayout(remoteBox);
  remoteForm->setContentsMargins(24, 0, 0, 0);
  // A stored remote host is what marks an entry as having a remote address. Without one, the
  // hidden fields are prepared with port 443 and HTTPS ticked, ready for when the user ticks the
  // box.
  const bool hasRemote = editing_ && !initial.RemoteHost.empty();
  remoteHost = addField(remoteForm, "settings.form.remote.host", "settings.form.remote.host.hint",
                           QString::fromStdString(initial.RemoteHost), "remoteHostEdit");
  remotePort = addField(remoteForm, "settings.form.remote.port", "settings.form.port.hint",
                           hasRemote ? QString::number(initial.RemotePort) : QStringLiteral("443"), "remotePortEdit");
  remoteSSL = new QCheckBox(T("settings.form.ssl"), remoteBox);
  remoteSSL->setObjectName(QStringLiteral("remoteSslCheck"));
  remoteSSL->setChecked(hasRemote ? initial.RemoteSSL : true);
  remoteCertRow = certificateRow(remoteCert, forgetRemoteCert, "remoteCertificate", "forgetRemoteCertificate",
                                 &remotePin_);
  remoteCertRow->setParent(remoteBox);
  connect(remoteSSL, &QCheckBox::toggled, this, [this] { showCertificates(); });
  remoteForm->addRow(remoteSSL);
  remoteForm->addRow(remoteCertRow);
  // From outside the home the way to the server crosses the internet.
  remotePlainWarning = PlainLabel(QStringLiteral("⚠ ") + T("settings.form.remote.plain_warning"));
  remotePlainWarning->setObjectName(QStringLiteral("remotePlainWarning"));
  widgets::SpeakInWords(remotePlainWarning, remotePlainWarning->text());
  remotePlainWarning->setWordWrap(true);
  remotePlainWarning->setProperty("tone", QStringLiteral("warning"));
  remotePlainWarning->setVisible(!remoteSSL->isChecked());
  connect(remoteSSL, &QCheckBox::toggled, this, [this](bool on) {
    remotePlainWarning->setVisible(!on);
    adjustSize();
  });
  remoteForm->addRow(remotePlainWarning);
  // Set before the handler is connected, so building the form neither moves the focus to the
  // remote host nor resizes the dialog. The box's visibility therefore has to be set separately.
  remoteBox->setVisible(hasRemote);
  remote->setChecked(hasRemote);
  connect(remote, &QCheckBox::toggled, this, [this](bool on) {
    remoteBox->setVisible(on);
    if (on) remoteHost->setFocus();
    adjustSize();
  });
  box->addWidget(remote);
  box->addWidget(remoteBox);

}

void ServerForm::buildTest(QVBoxLayout* box) {
  test = ThemedButton("computer", "foreground", T("settings.form.test"), this);
  test->setObjectName(QStringLiteral("testButton"));
  test->setAutoDefault(false);
  connect(test, &QPushButton::clicked, this, &ServerForm::TestConnection);
  box->addWidget(test, 0, Qt::AlignLeft);
  result = PlainLabel();
  result->setObjectName(QStringLiteral("testResult"));
  result->setWordWrap(true);
  result->setTextInteractionFlags(Qt::TextSelectableByMouse);  // fingerprints are compared, copied
  // Read by its text (what the test found), as the test's result; reached
  // with Tab, and given the focus when a test started from the keyboard ends.
  result->setAccessibleDescription(T("settings.form.test"));
  result->setFocusPolicy(Qt::TabFocus);
  result->setProperty("focusRing", true);
  box->addWidget(result);
  // After a test found a certificate that does not verify: trusting it is
  // the user's call, made on what the result shows.
  trustCert = new QPushButton(T("settings.form.trust_certificate"), this);
  trustCert->setObjectName(QStringLiteral("trustCertificate"));
  trustCert->setAutoDefault(false);
  trustCert->setProperty("importance", QStringLiteral("warning"));
  trustCert->hide();
  connect(trustCert, &QPushButton::clicked, this, [this] {
    // An empty offer means the last test had nothing to trust at that address, and its pin must
    // stay. If home passed and only the remote certificate was offered, homePin_ is left alone and
    // remotePin_ is replaced.
    if (!offeredHome_.empty()) homePin_ = offeredHome_;
    if (!offeredRemote_.empty()) remotePin_ = offeredRemote_;
    offeredHome_.clear();
    offeredRemote_.clear();
    trustCert->hide();
    showCertificates();
    TestConnection();  // at once, with the certificate trusted
  });
  box->addWidget(trustCert, 0, Qt::AlignLeft);
  auto* codeRow = new QHBoxLayout();
  code = new QLineEdit(this);
  code->setObjectName(QStringLiteral("codeEdit"));
  code->setAccessibleName(T("settings.form.code"));
  code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  code->setMaxLength(16);
  codeLabel = PlainLabel(T("settings.form.code"));
  codeLabel->setBuddy(code);
  codeRow->addWidget(codeLabel);
  codeRow->addWidget(code, 1);
  box->addLayout(codeRow);
  // Hidden until a test reports TwoFactor. Nothing hides the field again, so a code typed there
  // goes along with each later test while the form is open.
  codeLabel->hide();
  code->hide();

}

void ServerForm::buildButtons(QVBoxLayout* box) {
  auto* buttons = new QHBoxLayout();
  cancel = new QPushButton(T("settings.form.cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  save = ThemedButton("save", "on_primary", T("settings.form.save"), this);
  save->setObjectName(QStringLiteral("saveButton"));
  save->setProperty("importance", QStringLiteral("high"));
  // In a dialog, Enter presses the default button. The other buttons have autoDefault off, so
  // Enter saves even while one of them has the focus; Space presses the focused one.
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addStretch();
  buttons->addWidget(save);
  box->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &ServerForm::onCancel);
  connect(save, &QPushButton::clicked, this, &ServerForm::onSave);
}

void ServerForm::onCancel() {
  // A save waiting for the keyring's prompt ends with it: the prompt is
  // closed, and nothing is saved.
  if (saving_ && keyringAsking_ && dismissKeyring_) dismissKeyring_();
  reject();
}

void ServerForm::KeyringAsking(bool asking) {
  // Remembered even when no save is running, so that onSave() can start with the right message if
  // the keyring is already asking.
  keyringAsking_ = asking;
  if (saving_) showResult(T(asking ? "settings.form.keyring_asking" : "settings.form.saving"));
}

// Works out both rows afresh from the HTTPS boxes and the pins, so any code that changes one of
// these calls it afterwards. A pin is hidden, not lost, while HTTPS is off: ticking the box again
// shows the same fingerprint.
void ServerForm::showCertificates() {
  // (Also called while the form is being built.)
  if (homeCertRow) {
    const bool home = ssl->isChecked() && !homePin_.empty();
    homeCertRow->setVisible(home);
    if (home) homeCert->setText(Tf("settings.form.certificate", net::FormatFingerprint(homePin_)));
  }
  // While buildSecurity() runs, the remote row and its HTTPS box do not exist yet. The row is
  // created after the box, so testing the row is enough for both.
  if (remoteCertRow) {
    const bool away = remoteSSL->isChecked() && !remotePin_.empty();
    remoteCertRow->setVisible(away);
    if (away) remoteCert->setText(Tf("settings.form.certificate", net::FormatFingerprint(remotePin_)));
  }
}

// Starts from a blank entry, not from the one being edited: a field that is not set here gets its
// default on save. A new setting that must survive editing has to be carried through the form and
// written here.
BackendEntry ServerForm::Typed() const {
  BackendEntry e;
  e.ID = id_;
  e.Type = std::string(config::kBackendDomoticz);
  e.Enabled = true;
  e.Timeout = 10;
  e.Name = name->text().toStdString();
  e.Host = host->text().toStdString();
  e.Port = ParsePort(port->text()).value_or(8080);
  e.Username = username->text().toStdString();
  e.Password = password->text().toStdString();
  e.SSL = ssl->isChecked();
  // The pin is left out of the entry over plain HTTP, but the form keeps it, so HTTPS can be
  // switched back on without trusting the certificate again.
  e.TrustedCertificate = e.SSL ? homePin_ : std::string();
  // An older version's "skip verification" becomes a trusted certificate at
  // the next connection over HTTPS; kept until then, with HTTPS off too.
  e.SkipTLSVerify = legacySkip_ && homePin_.empty();
  e.BasicOverHTTP = !e.SSL && basicHttp->isChecked();
  e.IsActive = active->isChecked();
  // Ticked with a blank host counts as no remote address, and the remote fields then keep their
  // defaults. TestConnection() uses the same condition to decide whether there is a second address
  // to test.
  if (remote->isChecked() && !remoteHost->text().trimmed().isEmpty()) {
    e.RemoteHost = remoteHost->text().trimmed().toStdString();
    e.RemotePort = ParsePort(remotePort->text()).value_or(443);
    e.RemoteSSL = remoteSSL->isChecked();
    e.RemoteTrustedCertificate = e.RemoteSSL ? remotePin_ : std::string();
    e.RemoteSkipTLSVerify = remoteLegacySkip_ && remotePin_.empty();
  }
  return e;
}

void ServerForm::showResult(const QString& text) {
  widgets::ShowStatus(result, text);
}

void ServerForm::TestConnection() {
  // Typed() would quietly replace an unreadable port with its default, and the test would then run
  // against a port the user did not type. So the ports are checked first, the remote one only when
  // it is in use.
  const auto parsed = ParsePort(port->text());
  const bool withRemote = remote->isChecked() && !remoteHost->text().trimmed().isEmpty();
  if (!parsed || (withRemote && !ParsePort(remotePort->text()))) {
    showResult(T("settings.form.port.invalid"));
    return;
  }
  showResult(T("settings.form.testing"));
  // A screen reader reads what has the focus: when the test was started
  // with the focus on its button, the result takes it once it is known.
  const bool fromButton = test->hasFocus();
  // Disabling a focused button takes the focus away from it, which is why fromButton is read
  // before this line. It also keeps a second test from starting while this one runs.
  test->setEnabled(false);
  // What the form holds now; an empty password is tested as empty. Each
  // address is tested on its own.
  BackendEntry typed = Typed();
  typed.Port = *parsed;
  // The typed entry is split in two. `home` loses its remote host, and `away` is a copy of `home`
  // with the remote host, port, HTTPS and certificate settings put in the main fields, so the
  // tester sees one plain address each time. `awayEntry` only supplies the host and port for the
  // failure message.
  BackendEntry home = typed;
  home.RemoteHost.clear();
  std::optional<BackendEntry> away;
  BackendEntry awayEntry = typed;
  if (withRemote) {
    away = home;
    away->Host = awayEntry.Host = typed.RemoteHost;
    away->Port = awayEntry.Port = typed.RemotePort;
    away->SSL = typed.RemoteSSL;
    away->SkipTLSVerify = typed.RemoteSkipTLSVerify;
    away->TrustedCertificate = typed.RemoteTrustedCertificate;
  }
  trustCert->hide();
  struct Checks {
    backend::ConnectionCheck home;
    std::optional<backend::ConnectionCheck> away;
  };
  // The first function does the slow work on copies captured here, including the code's text, and
  // touches no widget. The second one gets its result and does all the updating of the form.
  tasks::RunThen(
      this,
      [tester = tester_, home, away, secondFactor = code->text().trimmed().toStdString()] {
        // Reported as Other, so the user sees the general failure message with this error's text
        // in it.
        if (!tester) return Checks{{backend::ConnectionProblem::Other, base::Error("no connection test"), {}}, {}};
        Checks c{tester(home, secondFactor, Context::Background()), std::nullopt};
        if (away) c.away = tester(*away, secondFactor, Context::Background());
        return c;
      },
      [this, typed, awayEntry, fromButton](const Checks& checks) {
        // However it reads, the form takes the room its result needs.
        const auto fit = qScopeGuard([this] { adjustSize(); });
        // Guards run in reverse order when the function ends, at either return: first the focus
        // moves, then the form is resized around the final text. The focus stays in the code field
        // if that was just opened for the user.
        const auto focus = qScopeGuard([this, fromButton] {
          if (fromButton && !code->hasFocus()) result->setFocus(Qt::OtherFocusReason);
        });
        test->setEnabled(true);
        auto say = [](const backend::ConnectionCheck& check, const BackendEntry& e) {
          return check.problem == backend::ConnectionProblem::None ? T("settings.form.test.ok") : testFailure(check, e);
        };
        // One address asking for a code is enough, because the same code is sent to both.
        const bool twoFactor = checks.home.problem == backend::ConnectionProblem::TwoFactor ||
                               (checks.away && checks.away->problem == backend::ConnectionProblem::TwoFactor);
        if (twoFactor) {
          codeLabel->show();
          code->show();
          code->setFocus();
        }
        // A certificate to trust (or to trust anew): offered, never taken
        // without the user's click.
        const auto offered = [](const backend::ConnectionCheck& check) {
          const bool cert = check.problem == backend::ConnectionProblem::Certificate ||
                            check.problem == backend::ConnectionProblem::CertificateChanged;
          return cert ? check.certificate : std::string();
        };
        // Both offers are overwritten after each test, so a certificate from an earlier test
        // cannot be trusted through a later result.
        offeredHome_ = offered(checks.home);
        offeredRemote_ = checks.away ? offered(*checks.away) : std::string();
        trustCert->setVisible(!offeredHome_.empty() || !offeredRemote_.empty());
        if (!checks.away) {
          showResult(say(checks.home, typed));
          return;
        }
        showResult(T("settings.form.test.home") + QStringLiteral(" ") + say(checks.home, typed) +
                        QStringLiteral("\n") + T("settings.form.test.remote") + QStringLiteral(" ") +
                        say(*checks.away, awayEntry));
      });
}

void ServerForm::onSave() {
  // Enter can ask for a save again while one is being written; only the first goes through until
  // its callback has cleared saving_.
  if (saving_) return;
  if (!save_) {
    accept();
    return;
  }
  // The password goes into the keyring, which may have to be unlocked
  // first: the form waits, saying so, and nothing can be sent twice.
  saving_ = true;
  save->setEnabled(false);
  test->setEnabled(false);
  showResult(T(keyringAsking_ ? "settings.form.keyring_asking" : "settings.form.saving"));
  // The user can cancel while the save is still being written, and the form is then deleted. The
  // callback would reach a dead object if it captured `this`.
  QPointer<ServerForm> self(this);
  save_(Typed(), [self](const std::optional<QString>& failure) {
    if (!self) return;
    self->saving_ = false;
    self->save->setEnabled(true);
    self->test->setEnabled(true);
    if (!failure) {
      self->accept();
      return;
    }
    // Removes the "saving" message, since the message box now tells what happened. The box belongs
    // to the form and goes away with it.
    self->result->clear();
    // Nothing typed is lost: the form stays, the reason is shown over it.
    auto* box = new QMessageBox(QMessageBox::Critical, T("settings.form.save.fail.title"),
                                Tf("settings.form.save.fail", failure->toStdString()), QMessageBox::Ok, self);
    box->setObjectName(QStringLiteral("saveFailed"));
    box->setTextFormat(Qt::PlainText);  // the reason may quote the server or the keyring
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
}

}  // namespace nidora::pages
