#include "pages/settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>

#include "backend/config/secret_vault.h"
#include "backend/connection_check.h"
#include "net/http_client.h"
#include "base/diag.h"
#include "base/printf.h"
#include "i18n/i18n.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/device_icons.h"
#include "widgets/widgets.h"

namespace nidora::pages {

namespace config = backend::config;
using base::Context;

namespace {

constexpr auto kStatusClearDelay = std::chrono::seconds(2);
constexpr auto kCheckTimeout = std::chrono::seconds(10);

QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }
template <typename... Args>
QString Tf(const char* key, const Args&... args) {
  return QString::fromStdString(i18n::Tf(key, args...));
}

QLabel* plainLabel(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* boldLabel(const QString& text) {
  auto* l = plainLabel(text);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// A button whose icon is drawn in the theme's colour `color`, and redrawn
// when the theme changes.
QPushButton* themedButton(const char* icon, const char* color, const QString& text, QWidget* parent = nullptr) {
  auto* b = new QPushButton(text, parent);
  widgets::SetThemedIcon(b, [icon, color] { return widgets::UiIcon(icon, style::CurrentTheme().Color(color)); });
  return b;
}

// The message of a failed connection test: what happened and what to do.
QString testFailure(const backend::ConnectionCheck& check, const BackendEntry& e) {
  const std::string where = base::Sprintf("%s:%d", e.Host, e.Port);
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

std::optional<std::int64_t> ParsePort(const QString& text) {
  const std::string s = text.toStdString();
  std::string_view digits(s);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// ------------------------------------------------------------ server form

ServerForm::ServerForm(const std::optional<BackendEntry>& entry, std::string newID, SaveFn saveFn,
                       backend::ConnectionTester tester, QWidget* window)
    : QDialog(window),
      id_(entry ? entry->ID : std::move(newID)),
      editing_(entry.has_value()),
      save_(std::move(saveFn)),
      tester_(std::move(tester)) {
  setObjectName(QStringLiteral("serverForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(T("settings.form.title"));
  setMinimumWidth(420);
  passwordLost_ = editing_ && !entry->Username.empty() && entry->Password.empty();

  auto* box = new QVBoxLayout(this);
  // A long test result (a certificate's fingerprint) grows the form instead
  // of squeezing its fields.
  box->setSizeConstraint(QLayout::SetMinimumSize);
  const BackendEntry initial = entry.value_or(BackendEntry{});
  buildAddress(box, initial);
  buildSecurity(box, initial);
  buildRemote(box, initial);
  buildTest(box);
  buildButtons(box);
  showCertificates();
  name->setFocus();
}

QLineEdit* ServerForm::addField(QFormLayout* into, const char* labelKey, const char* hintKey, const QString& value,
                                const char* objectName) {
  auto* edit = new QLineEdit(value, this);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setPlaceholderText(T(hintKey));
  edit->setAccessibleName(T(labelKey));
  auto* label = plainLabel(T(labelKey));
  label->setBuddy(edit);
  into->addRow(label, edit);
  return edit;
}

QWidget* ServerForm::certificateRow(QLabel*& label, QPushButton*& forget, const char* labelName,
                                    const char* buttonName, std::string* pin) {
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(24, 0, 0, 0);
  label = plainLabel();
  label->setObjectName(QString::fromLatin1(labelName));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  forget = new QPushButton(T("settings.form.certificate.forget"), row);
  forget->setObjectName(QString::fromLatin1(buttonName));
  forget->setAutoDefault(false);
  forget->setAccessibleName(T("settings.form.certificate.forget.a11y"));
  h->addWidget(label, 1);
  h->addWidget(forget, 0, Qt::AlignTop);
  connect(forget, &QPushButton::clicked, this, [this, pin] {
    pin->clear();
    showCertificates();
  });
  return row;
}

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

  lostWarning = plainLabel(passwordLost_ ? QStringLiteral("⚠ ") + T("settings.form.password.lost_warning") : QString());
  lostWarning->setObjectName(QStringLiteral("lostWarning"));
  lostWarning->setWordWrap(true);
  QFont bold = lostWarning->font();
  bold.setBold(true);
  lostWarning->setFont(bold);
  lostWarning->setVisible(passwordLost_);
  box->addWidget(lostWarning);

}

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
  basicHttp->setChecked(editing_ && !initial.SSL && initial.BasicOverHTTP);
  basicHttp->setVisible(!ssl->isChecked());
  connect(ssl, &QCheckBox::toggled, this, [this](bool on) {
    basicHttp->setVisible(!on);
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
  remotePlainWarning = plainLabel(QStringLiteral("⚠ ") + T("settings.form.remote.plain_warning"));
  remotePlainWarning->setObjectName(QStringLiteral("remotePlainWarning"));
  remotePlainWarning->setWordWrap(true);
  remotePlainWarning->setProperty("tone", QStringLiteral("warning"));
  remotePlainWarning->setVisible(!remoteSSL->isChecked());
  connect(remoteSSL, &QCheckBox::toggled, this, [this](bool on) {
    remotePlainWarning->setVisible(!on);
    adjustSize();
  });
  remoteForm->addRow(remotePlainWarning);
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
  test = themedButton("computer", "foreground", T("settings.form.test"), this);
  test->setObjectName(QStringLiteral("testButton"));
  test->setAutoDefault(false);
  connect(test, &QPushButton::clicked, this, &ServerForm::TestConnection);
  box->addWidget(test, 0, Qt::AlignLeft);
  result = plainLabel();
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
  codeLabel = plainLabel(T("settings.form.code"));
  codeLabel->setBuddy(code);
  codeRow->addWidget(codeLabel);
  codeRow->addWidget(code, 1);
  box->addLayout(codeRow);
  codeLabel->hide();
  code->hide();

}

void ServerForm::buildButtons(QVBoxLayout* box) {
  auto* buttons = new QHBoxLayout();
  cancel = new QPushButton(T("settings.form.cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  save = themedButton("save", "on_primary", T("settings.form.save"), this);
  save->setObjectName(QStringLiteral("saveButton"));
  save->setProperty("importance", QStringLiteral("high"));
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
  keyringAsking_ = asking;
  if (saving_) showResult(T(asking ? "settings.form.keyring_asking" : "settings.form.saving"));
}

void ServerForm::showCertificates() {
  // (Also called while the form is being built.)
  if (homeCertRow) {
    const bool home = ssl->isChecked() && !homePin_.empty();
    homeCertRow->setVisible(home);
    if (home) homeCert->setText(Tf("settings.form.certificate", net::FormatFingerprint(homePin_)));
  }
  if (remoteCertRow) {
    const bool away = remoteSSL->isChecked() && !remotePin_.empty();
    remoteCertRow->setVisible(away);
    if (away) remoteCert->setText(Tf("settings.form.certificate", net::FormatFingerprint(remotePin_)));
  }
}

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
  e.TrustedCertificate = e.SSL ? homePin_ : std::string();
  // An older version's "skip verification" becomes a trusted certificate at
  // the next connection over HTTPS; kept until then, with HTTPS off too.
  e.SkipTLSVerify = legacySkip_ && homePin_.empty();
  e.BasicOverHTTP = !e.SSL && basicHttp->isChecked();
  e.IsActive = active->isChecked();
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
  test->setEnabled(false);
  // What the form holds now; an empty password is tested as empty. Each
  // address is tested on its own.
  BackendEntry typed = Typed();
  typed.Port = *parsed;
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
  tasks::RunThen(
      this,
      [tester = tester_, home, away, secondFactor = code->text().trimmed().toStdString()] {
        if (!tester) return Checks{{backend::ConnectionProblem::Other, base::Error("no connection test"), {}}, {}};
        Checks c{tester(home, secondFactor, Context::Background()), std::nullopt};
        if (away) c.away = tester(*away, secondFactor, Context::Background());
        return c;
      },
      [this, typed, awayEntry, fromButton](const Checks& checks) {
        // However it reads, the form takes the room its result needs.
        const auto fit = qScopeGuard([this] { adjustSize(); });
        const auto focus = qScopeGuard([this, fromButton] {
          if (fromButton && !code->hasFocus()) result->setFocus(Qt::OtherFocusReason);
        });
        test->setEnabled(true);
        auto say = [](const backend::ConnectionCheck& check, const BackendEntry& e) {
          return check.problem == backend::ConnectionProblem::None ? T("settings.form.test.ok") : testFailure(check, e);
        };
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

// ------------------------------------------------------------ page

SettingsPage::SettingsPage(config::ConfigStore& store, QWidget* window)
    : BasePage(i18n::T("page.settings.title"), new QTabWidget(), {}, PageKindDefault), store_(store), window_(window) {
  tabs_ = static_cast<QTabWidget*>(Content());
  tabs_->setObjectName(QStringLiteral("settingsTabs"));
  tabs_->setTabPosition(QTabWidget::North);
  tabs_->addTab(buildBackendSection(), T("settings.backend.section"));
  tabs_->addTab(buildGeneralSection(), T("settings.general.section"));
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::OnShow() { refreshBackendList(); }

QWidget* SettingsPage::buildBackendSection() {
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget();
  auto* box = new QVBoxLayout(body);
  box->addWidget(plainLabel(T("settings.backend.configured")));
  list_ = new QWidget(body);
  list_->setObjectName(QStringLiteral("backendList"));
  new QVBoxLayout(list_);
  list_->layout()->setContentsMargins(0, 0, 0, 0);
  box->addWidget(list_);
  auto* add = themedButton("add", "on_primary", T("settings.backend.add.domoticz"), body);
  add->setObjectName(QStringLiteral("addServer"));
  add->setProperty("importance", QStringLiteral("high"));
  QObject::connect(add, &QPushButton::clicked, add, [this] { showDomoticzForm(std::nullopt); });
  auto* addRow = new QHBoxLayout();
  addRow->setContentsMargins(8, 8, 8, 8);
  addRow->addWidget(add);
  addRow->addStretch();
  box->addLayout(addRow);
  box->addStretch();
  scroll->setWidget(body);
  refreshBackendList();
  return scroll;
}

void SettingsPage::refreshBackendList() {
  auto* layout = static_cast<QVBoxLayout*>(list_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Out of the list at once; deleted once the event that got here is done
    // (it may have come from a button of the row).
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const config::AppConfig cfg = store_.Current();

  auto row = [&](const QColor& dotColor, const QString& text, const QString& status, QWidget* right) {
    auto* r = new QWidget(list_);
    r->setObjectName(QStringLiteral("backendRow"));
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(4, 4, 4, 4);
    auto* dot = new QLabel(r);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(12, 12);
    dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px;").arg(dotColor.name()));
    dot->setAccessibleName(status);
    h->addWidget(dot);
    auto* label = new widgets::ElidedLabel(text);
    label->setObjectName(QStringLiteral("backendText"));
    label->setMinimumWidth(40);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAccessibleDescription(status);
    h->addWidget(label, 1);
    h->addWidget(right);
    layout->addWidget(r);
    layout->addWidget(widgets::HorizontalSeparator(list_));
    return label;
  };

  row(QColor(150, 150, 150), T("settings.backend.mock.label"), T("settings.backend.status.enabled"),
      plainLabel(T("settings.backend.mock.builtin")));
  if (cfg.Backends.empty()) {
    auto* none = plainLabel(T("settings.backend.none"));
    none->setObjectName(QStringLiteral("noBackends"));
    layout->addWidget(none);
  }
  for (const BackendEntry& e : cfg.Backends) {
    const bool on = e.IsActive && e.Enabled;
    const QColor dot = on ? QColor(56, 142, 60) : e.Enabled ? QColor(200, 200, 200) : QColor(180, 180, 180);
    const QString status = on          ? T("settings.backend.status.active")
                           : e.Enabled ? T("settings.backend.status.enabled")
                                       : T("settings.backend.status.disabled");
    std::string text = base::Sprintf("%s  —  %s", e.Name, e.Host);
    if (e.Port > 0) text += base::Sprintf(":%d", e.Port);

    auto* right = new QWidget();
    auto* h = new QHBoxLayout(right);
    h->setContentsMargins(0, 0, 0, 0);
    auto* badge = boldLabel(on ? T("settings.backend.active.badge") : QString());
    badge->setObjectName(QStringLiteral("activeBadge"));
    h->addWidget(badge);
    auto* edit = themedButton("edit", "foreground", QString(), right);
    edit->setObjectName(QStringLiteral("editServer"));
    edit->setAccessibleName(Tf("settings.backend.edit.a11y", e.Name));
    edit->setToolTip(widgets::PlainToolTip(edit->accessibleName()));
    auto* del = themedButton("delete", "foreground", QString(), right);
    del->setObjectName(QStringLiteral("deleteServer"));
    del->setAccessibleName(Tf("settings.backend.delete.a11y", e.Name));
    del->setToolTip(widgets::PlainToolTip(del->accessibleName()));
    h->addWidget(edit);
    h->addWidget(del);
    QObject::connect(edit, &QPushButton::clicked, edit, [this, id = e.ID] {
      // The entry as it stands now, password included.
      for (const BackendEntry& current : store_.Current().Backends)
        if (current.ID == id) showDomoticzForm(current);
    });
    QObject::connect(del, &QPushButton::clicked, del, [this, e] { confirmDelete(e); });
    row(dot, QString::fromStdString(text), status, right);
  }
}

std::string SettingsPage::nextBackendID() const {
  const config::AppConfig cfg = store_.Current();
  auto taken = [&](const std::string& id) {
    for (const BackendEntry& e : cfg.Backends)
      if (e.ID == id) return true;
    return false;
  };
  for (std::size_t n = cfg.Backends.size() + 1;; ++n) {
    std::string id = base::Sprintf("domoticz_%d", n);
    if (!taken(id)) return id;
  }
}

ServerForm* SettingsPage::showDomoticzForm(const std::optional<BackendEntry>& entry) {
  if (!window_) return nullptr;
  const bool editing = entry.has_value();
  auto* form = new ServerForm(
      entry, editing ? std::string() : nextBackendID(),
      [this, editing](const BackendEntry& typed, ServerForm::SaveDone done) { saveServer(typed, editing, std::move(done)); },
      tester_, window_);
  form->SetKeyringDismiss(dismissKeyring_);
  form->KeyringAsking(keyringAsking_);
  form_ = form;
  form->open();
  return form;
}

void SettingsPage::KeyringAsking(bool asking) {
  keyringAsking_ = asking;
  if (form_) form_->KeyringAsking(asking);
}

QString SettingsPage::SaveFailure(const base::Error& error) const {
  if (error.Is(config::kKeyringNoAnswer)) return T("settings.form.save.fail.keyring_no_answer");
  if (error.Is(config::kKeyringDismissed)) return T("settings.form.save.fail.keyring_dismissed");
  if (error.Is(config::kKeyringRefused)) return T("settings.form.save.fail.keyring_refused");
  // The rest is the file (or, where there is no keyring, a password's
  // encrypted file beside it).
  if (store_.LoadError()) return Tf("settings.form.save.fail.unreadable", store_.Path());
  return Tf("settings.form.save.fail.file", store_.Path());
}

void SettingsPage::saveServer(BackendEntry typed, bool editing, ServerForm::SaveDone done) {
  // The keyring may ask the user for its own password first: the save waits
  // on a thread of its own, and other settings are written meanwhile.
  const int inFilesBefore = config::PasswordsPutInFiles();
  tasks::RunWithKeyringThen(
      list_,
      [store = &store_, typed, editing]() mutable {
        return store->UpdateServers([&](config::AppConfig& c) {
          // An empty password field keeps the stored password of an edited
          // server (still being read from the keyring, it stays pending).
          if (typed.Password.empty() && editing) {
            for (const BackendEntry& e : c.Backends)
              if (e.ID == typed.ID) {
                typed.Password = e.Password;
                typed.PasswordPending = e.PasswordPending;
              }
          }
          if (typed.IsActive)
            for (BackendEntry& e : c.Backends) e.IsActive = false;
          c.UpsertBackend(typed);
        });
      },
      [this, id = typed.ID, done = std::move(done), inFilesBefore](const base::Result<void>& saved) {
        if (!saved) {
          base::Diag("ERRORE salvataggio server " + id + ": " + saved.error().Message());
          done(SaveFailure(saved.error()));
          return;
        }
        refreshBackendList();
        fireBackendSaved();
        done(std::nullopt);
        // Where there is no keyring the password went to the encrypted
        // file: the window says so, once.
        if (window_ && !toldPasswordsInFiles_ && config::PasswordsPutInFiles() > inFilesBefore) {
          toldPasswordsInFiles_ = true;
          auto* box = new QMessageBox(QMessageBox::Information, T("settings.form.saved.in_file.title"),
                                      T("settings.form.saved.in_file"), QMessageBox::Ok, window_);
          box->setObjectName(QStringLiteral("passwordInFile"));
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
        }
      });
}

QDialog* SettingsPage::confirmDelete(const BackendEntry& entry) {
  if (!window_) return nullptr;
  auto* box = new QMessageBox(QMessageBox::Question, T("settings.backend.delete.title"),
                              Tf("settings.backend.delete.msg", entry.Name), QMessageBox::Yes | QMessageBox::No,
                              window_);
  box->setObjectName(QStringLiteral("confirmDelete"));
  box->setTextFormat(Qt::PlainText);  // the server's name as typed
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [this, box, id = entry.ID](int) {
    if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
    // The password leaves the keyring too, which may have to ask first.
    tasks::RunWithKeyringThen(
        list_, [store = &store_, id] { return store->RemoveServer(id); },
        [this](const base::Result<void>& removed) {
          if (!removed) {
            showError(T("settings.backend.delete.title"),
                      Tf("settings.backend.delete.fail", SaveFailure(removed.error()).toStdString()));
            return;
          }
          refreshBackendList();
          fireBackendSaved();
        });
  });
  box->open();
  return box;
}

void SettingsPage::fireBackendSaved() {
  // The application's reload connects to servers: never on the UI thread.
  if (auto fn = onBackendSaved_) tasks::RunInBackground(std::move(fn));
}

void SettingsPage::showError(const QString& title, const QString& text) {
  if (!window_) return;
  auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window_);
  box->setObjectName(QStringLiteral("settingsError"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// ------------------------------------------------------------ general tab

QButtonGroup* SettingsPage::radioGroup(QVBoxLayout* box, const std::vector<std::pair<QString, std::string>>& options,
                                       const std::string& current, std::function<void(const std::string&)> changed) {
  auto* group = new QButtonGroup(box->parentWidget());
  bool any = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    auto* radio = new QRadioButton(options[i].first);
    radio->setProperty("value", QString::fromStdString(options[i].second));
    group->addButton(radio, static_cast<int>(i));
    box->addWidget(radio);
    if (options[i].second == current) {
      radio->setChecked(true);
      any = true;
    }
  }
  if (!any && !options.empty()) group->button(0)->setChecked(true);
  QObject::connect(group, &QButtonGroup::idToggled, group, [options, changed = std::move(changed)](int id, bool on) {
    if (on && id >= 0 && static_cast<std::size_t>(id) < options.size()) changed(options[static_cast<std::size_t>(id)].second);
  });
  return group;
}

QWidget* SettingsPage::buildGeneralSection() {
  const config::AppConfig cfg = store_.Current();
  interval_ = static_cast<int>(cfg.GetRefreshInterval());
  language_ = cfg.GetLanguage();
  theme_ = cfg.GetTheme();
  cardSize_ = cfg.CardSize.empty() ? "normal" : cfg.CardSize;
  updateCheckOn_ = cfg.IsUpdateCheckEnabled();
  building_ = true;

  auto* outer = new QWidget();
  outer->setObjectName(QStringLiteral("generalSection"));
  auto* v = new QVBoxLayout(outer);
  v->setContentsMargins(12, 12, 12, 12);
  auto* top = new QHBoxLayout();
  auto* body = plainLabel(T("settings.general.body"));
  body->setWordWrap(true);
  top->addWidget(body, 1);
  generalSave_ = themedButton("save", "foreground", T("settings.general.save"));
  generalSave_->setObjectName(QStringLiteral("generalSave"));
  QObject::connect(generalSave_, &QPushButton::clicked, generalSave_, [this] { SaveGeneral(); });
  top->addWidget(generalSave_);
  v->addLayout(top);
  saveStatus_ = plainLabel();
  saveStatus_->setObjectName(QStringLiteral("saveStatus"));
  saveStatus_->setWordWrap(true);
  saveStatus_->hide();
  v->addWidget(saveStatus_);
  v->addWidget(widgets::HorizontalSeparator(outer));

  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scrolled part lies on the tab page like the rest of it.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget();
  auto* box = new QVBoxLayout(inner);

  intervalLabel_ = plainLabel();
  intervalLabel_->setObjectName(QStringLiteral("intervalLabel"));
  intervalLabel_->setWordWrap(true);
  auto showInterval = [this] {
    intervalLabel_->setText(QString::fromStdString(
        base::Sprintf("%s: %d s", i18n::T("settings.general.refresh_interval"), interval_)));
  };
  showInterval();
  box->addWidget(intervalLabel_);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName(QStringLiteral("intervalSlider"));
  slider_->setRange(1, 60);
  slider_->setSingleStep(1);
  slider_->setPageStep(5);
  slider_->setAccessibleName(T("settings.general.refresh_interval"));
  slider_->setValue(std::clamp(interval_, 1, 60));
  intervalLabel_->setBuddy(slider_);
  QObject::connect(slider_, &QSlider::valueChanged, slider_, [this, showInterval](int value) {
    interval_ = value;
    showInterval();
    markUnsaved();
    if (onRefreshIntervalChanged_) onRefreshIntervalChanged_(interval_);
  });
  box->addWidget(slider_);

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(boldLabel(T("settings.general.language")));
  std::vector<std::pair<QString, std::string>> languages;
  for (const auto& l : i18n::Available()) languages.emplace_back(QString::fromStdString(l.Label), l.Code);
  radioGroup(box, languages, language_, [this](const std::string& code) {
    language_ = code;
    markUnsaved();
  })->setObjectName(QStringLiteral("languageGroup"));

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(boldLabel(T("settings.general.theme")));
  radioGroup(box,
             {{T("settings.general.theme.system"), "system"},
              {T("settings.general.theme.light"), "light"},
              {T("settings.general.theme.dark"), "dark"}},
             theme_,
             [this](const std::string& theme) {
               theme_ = theme;
               markUnsaved();
               if (onThemeChanged_) onThemeChanged_(theme_);
             })
      ->setObjectName(QStringLiteral("themeGroup"));

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(boldLabel(T("settings.general.cardsize")));
  auto* sizeHint = plainLabel(T("settings.general.cardsize.hint"));
  sizeHint->setWordWrap(true);
  box->addWidget(sizeHint);
  radioGroup(box, {{T("settings.general.cardsize.normal"), "normal"}, {T("settings.general.cardsize.large"), "large"}},
             cardSize_,
             [this](const std::string& size) {
               cardSize_ = size;
               markUnsaved();
               if (onCardSizeChanged_) onCardSizeChanged_(cardSize_);
             })
      ->setObjectName(QStringLiteral("cardSizeGroup"));

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(boldLabel(T("settings.general.updates")));
  auto* updateHint = plainLabel(T("settings.general.update_check.hint"));
  updateHint->setWordWrap(true);
  box->addWidget(updateHint);
  auto* updateRow = new QHBoxLayout();
  updateCheck_ = new QCheckBox(T("settings.general.update_check"));
  updateCheck_->setObjectName(QStringLiteral("updateCheck"));
  updateCheck_->setChecked(updateCheckOn_);
  QObject::connect(updateCheck_, &QCheckBox::toggled, updateCheck_, [this](bool on) {
    updateCheckOn_ = on;
    markUnsaved();
  });
  updateRow->addWidget(updateCheck_, 1);
  checkNow_ = themedButton("refresh", "foreground", T("settings.general.update_check.now"));
  checkNow_->setObjectName(QStringLiteral("checkNow"));
  QObject::connect(checkNow_, &QPushButton::clicked, checkNow_, [this] { CheckNow(); });
  updateRow->addWidget(checkNow_);
  box->addLayout(updateRow);
  updateStatus_ = plainLabel();
  updateStatus_->setObjectName(QStringLiteral("updateStatus"));
  updateStatus_->setWordWrap(true);
  updateStatus_->hide();
  box->addWidget(updateStatus_);
  box->addStretch();
  generalBox_ = box;

  scroll->setWidget(inner);
  inner->setAutoFillBackground(false);  // setWidget turned it on
  v->addWidget(scroll, 1);
  building_ = false;
  return outer;
}

void SettingsPage::SetDesktopOptions(DesktopOptions options) {
  if (!generalBox_ || closeToTray_) return;
  QWidget* inner = generalBox_->parentWidget();
  auto* part = new QWidget(inner);
  auto* box = new QVBoxLayout(part);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(widgets::HorizontalSeparator(part));
  box->addWidget(boldLabel(T("settings.desktop")));
  closeToTray_ = new QCheckBox(T("settings.desktop.close_to_tray"), part);
  closeToTray_->setObjectName(QStringLiteral("closeToTray"));
  closeToTray_->setChecked(options.trayAvailable && options.closeToTray);
  closeToTray_->setEnabled(options.trayAvailable);
  box->addWidget(closeToTray_);
  if (!options.trayAvailable) {
    auto* none = plainLabel(T("settings.desktop.no_tray"));
    none->setWordWrap(true);
    closeToTray_->setAccessibleDescription(none->text());
    box->addWidget(none);
  }
  startAtLogin_ = new QCheckBox(T("settings.desktop.autostart"), part);
  startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
  startAtLogin_->setChecked(options.startAtLogin);
  box->addWidget(startAtLogin_);
  auto* hint = plainLabel(T("settings.desktop.autostart.hint"));
  hint->setWordWrap(true);
  startAtLogin_->setAccessibleDescription(hint->text());
  box->addWidget(hint);
  desktopStatus_ = plainLabel();
  desktopStatus_->setObjectName(QStringLiteral("desktopStatus"));
  desktopStatus_->setWordWrap(true);
  desktopStatus_->hide();
  box->addWidget(desktopStatus_);
  QObject::connect(closeToTray_, &QCheckBox::toggled, closeToTray_, [set = options.setCloseToTray](bool on) {
    if (set) set(on);
  });
  QObject::connect(startAtLogin_, &QCheckBox::toggled, startAtLogin_, [this, set = options.setStartAtLogin](bool on) {
    if (!set) return;
    if (auto r = set(on); !r) {
      // Nothing changed on disk: the box says so too.
      const QSignalBlocker quiet(startAtLogin_);
      startAtLogin_->setChecked(!on);
      desktopStatus_->setText(QString::fromStdString(i18n::Tf("settings.desktop.autostart.failed", r.error().Message())));
      desktopStatus_->show();
      return;
    }
    desktopStatus_->hide();
  });
  // Above the stretch that keeps the rest at the top.
  generalBox_->insertWidget(generalBox_->count() - 1, part);
}

void SettingsPage::setImportance(QPushButton* button, const char* importance) {
  button->setProperty("importance", QString::fromLatin1(importance));
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->update();
}

void SettingsPage::markUnsaved() {
  if (building_) return;
  unsaved_ = true;
  setImportance(generalSave_, "warning");
}

void SettingsPage::hideLater(QLabel* label) {
  QPointer<QLabel> guard(label);
  const QString shown = label->text();
  QTimer::singleShot(kStatusClearDelay, label, [guard, shown] {
    // A newer message stays.
    if (guard && guard->text() == shown) {
      guard->clear();
      guard->hide();
    }
  });
}

void SettingsPage::SaveGeneral() {
  const config::AppConfig before = store_.Current();
  const bool languageChanged = language_ != before.GetLanguage();
  generalSave_->setEnabled(false);
  saveStatus_->show();
  widgets::ShowStatus(saveStatus_, T("settings.general.saving"));
  // The file is written with an fsync, away from the UI thread.
  tasks::RunInOrderThen(
      generalSave_,
      [store = &store_, interval = interval_, theme = theme_, language = language_, cardSize = cardSize_,
       updateCheckOn = updateCheckOn_] {
        return store->Update([&](config::AppConfig& c) {
          const bool flagBefore = c.IsUpdateCheckEnabled();
          c.RefreshIntervalSec = interval;
          c.Theme = theme;
          c.Language = language;
          c.CardSize = cardSize;
          c.SetUpdateCheckEnabled(updateCheckOn);
          // Turned on or off: the next start checks again, even the same day.
          if (updateCheckOn != flagBefore) c.ResetUpdateCheckDate();
        });
      },
      [this, languageChanged](const base::Result<void>& saved) { generalSaved(saved, languageChanged); });
}

void SettingsPage::generalSaved(const base::Result<void>& saved, bool languageChanged) {
  generalSave_->setEnabled(true);
  saveStatus_->show();
  if (!saved) {
    base::Diag("ERRORE salvataggio impostazioni: " + saved.error().Message());
    widgets::ShowStatus(saveStatus_, QStringLiteral("❌ ") + SaveFailure(saved.error()));
    return;
  }
  widgets::ShowStatus(saveStatus_, T("settings.general.saved"));
  unsaved_ = false;
  setImportance(generalSave_, "");
  // The saved interval reaches the refresh through the configuration's
  // announcement, like every other saved setting.
  if (onThemeChanged_) onThemeChanged_(theme_);
  if (onCardSizeChanged_) onCardSizeChanged_(cardSize_);
  if (languageChanged) {
    if (onLanguageChanged_) onLanguageChanged_(language_);
    if (window_) {
      // Looked up now, so it reads in the new language.
      auto* box = new QMessageBox(QMessageBox::Information, T("settings.language.restart.title"),
                                  T("settings.language.restart.msg"), QMessageBox::Ok, window_);
      box->setObjectName(QStringLiteral("restartDialog"));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }
  }
  hideLater(saveStatus_);
}

void SettingsPage::CheckNow() {
  checkNow_->setEnabled(false);
  widgets::ShowStatus(updateStatus_, T("settings.general.update_check.checking"));
  updateStatus_->show();
  tasks::RunThen(
      checkNow_,
      [endpoint = endpoint_] {
        return update::Check(Context::WithTimeout(Context::Background(), kCheckTimeout), update::kCurrentVersion,
                             /*manual=*/true, endpoint);
      },
      [this](const base::Result<update::Info>& info) {
        checkNow_->setEnabled(true);
        if (!info) {
          widgets::ShowStatus(updateStatus_, Tf("settings.general.update_check.error", info.error().Message()));
          return;
        }
        const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        tasks::RunInOrder([store = &store_, today] {
          (void)store->Update([&](config::AppConfig& c) { c.MarkUpdateChecked(today); });
        });
        if (info->Available) {
          updateStatus_->clear();
          updateStatus_->hide();
          widgets::ShowUpdateDialog(*info, window_, open_);
          return;
        }
        widgets::ShowStatus(updateStatus_, T("settings.general.update_check.uptodate"));
        hideLater(updateStatus_);
      });
}

std::shared_ptr<SettingsPage> NewSettingsPage(config::ConfigStore& store, QWidget* window,
                                              backend::ConnectionTester tester) {
  auto page = std::make_shared<SettingsPage>(store, window);
  page->SetConnectionTester(std::move(tester));
  return page;
}

}  // namespace nidora::pages
