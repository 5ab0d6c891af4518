#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/config/config_store.h"
#include "backend/connection_check.h"
#include "pages/page.h"
#include "update/update_check.h"
#include "widgets/update_dialog.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QVBoxLayout;

namespace nidora::pages {

using backend::config::BackendEntry;

// The form that adds or edits one Domoticz server, with its connection test.
// Enter saves, Esc cancels; a save that fails keeps the form open with what
// was typed and says why over it.
class ServerForm : public QDialog {
 public:
  // Writes the entry in the background (the keyring may take seconds, or
  // ask the user) and calls `done` on the UI thread, with nothing when it was
  // saved and else the reason to show (in the interface's language); on an
  // error the form stays open and says why.
  using SaveDone = std::function<void(const std::optional<QString>& failure)>;
  using SaveFn = std::function<void(const BackendEntry& typed, SaveDone done)>;

  ServerForm(const std::optional<BackendEntry>& entry, std::string newID, SaveFn save,
             backend::ConnectionTester tester, QWidget* window);

  // The entry the fields hold now, as "Save" would store it (before the
  // stored password is filled in for an empty field).
  BackendEntry Typed() const;
  bool Editing() const { return editing_; }
  bool PasswordLost() const { return passwordLost_; }

  // The parts a person uses (and tests find).
  QLineEdit *name, *host, *port, *username, *password;
  QCheckBox *ssl, *active;
  // The certificate trusted for the home address, with "Forget"; shown over
  // HTTPS once one is trusted.
  QWidget* homeCertRow = nullptr;
  QLabel* homeCert = nullptr;
  QPushButton* forgetHomeCert = nullptr;
  // The second, remote address (optional): shown when `remote` is ticked.
  QCheckBox* remote;
  QWidget* remoteBox;
  QLineEdit *remoteHost, *remotePort;
  QCheckBox* remoteSSL = nullptr;
  QWidget* remoteCertRow = nullptr;
  QLabel* remoteCert = nullptr;
  QPushButton* forgetRemoteCert = nullptr;
  // Shown when a test found a certificate that does not verify: trusts the
  // one the result shows (for that address) and tests again.
  QPushButton* trustCert = nullptr;
  // Basic authentication over plain HTTP (off: the server's sign-in), and
  // the warning shown while the remote address is plain HTTP.
  QCheckBox* basicHttp;
  QLabel* remotePlainWarning;
  // The authenticator code, shown once a test found a two-factor user; it
  // goes with the test's sign-in only and is never stored.
  QLabel* codeLabel;
  QLineEdit* code;
  QPushButton *test, *save, *cancel;
  QLabel *result, *lostWarning;
  // Shows `text` as the test's result, for the eye and the screen reader.
  void showResult(const QString& text);
  // The parts of the form, top to bottom.
  void buildAddress(QVBoxLayout* box, const BackendEntry& initial);
  void buildSecurity(QVBoxLayout* box, const BackendEntry& initial);
  void buildRemote(QVBoxLayout* box, const BackendEntry& initial);
  void buildTest(QVBoxLayout* box);
  void buildButtons(QVBoxLayout* box);
  // A labelled text field (the label is its accessible name) added to `into`.
  QLineEdit* addField(QFormLayout* into, const char* labelKey, const char* hintKey, const QString& value,
                      const char* objectName);
  // The row that shows a trusted certificate's fingerprint and forgets it
  // (clears `pin`) on request.
  QWidget* certificateRow(QLabel*& label, QPushButton*& forget, const char* labelName, const char* buttonName,
                          std::string* pin);

  void TestConnection();
  // A save is being written.
  bool Saving() const { return saving_; }
  // The system keyring is asking the user (or no longer is): a save waiting
  // for it says so. Cancel during a save closes the keyring's prompt through
  // `dismiss`.
  void KeyringAsking(bool asking);
  void SetKeyringDismiss(std::function<void()> dismiss) { dismissKeyring_ = std::move(dismiss); }

 private:
  void onSave();
  void onCancel();
  void showCertificates();
  bool saving_ = false;
  bool keyringAsking_ = false;
  std::function<void()> dismissKeyring_;
  // Trusted certificates (SHA-256) of the two addresses, an older version's
  // "skip verification" still to be turned into one, and the certificates
  // the last test offered to trust.
  std::string homePin_, remotePin_;
  bool legacySkip_ = false, remoteLegacySkip_ = false;
  std::string offeredHome_, offeredRemote_;

  std::string id_;
  bool editing_ = false;
  bool passwordLost_ = false;
  SaveFn save_;
  backend::ConnectionTester tester_;
};

// Parses a port as typed: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> ParsePort(const QString& text);

// The settings page: the servers (list, add, edit, delete, connection test)
// and the general settings (interval, language, theme, card size, update
// check). Every change goes through the configuration store, so the header,
// the pages and the provider set see it without reading the file again.
class SettingsPage : public BasePage {
 public:
  SettingsPage(backend::config::ConfigStore& store, QWidget* window);
  ~SettingsPage() override;

  void OnShow() override;

  void SetOnBackendSaved(std::function<void()> fn) { onBackendSaved_ = std::move(fn); }
  void SetConnectionTester(backend::ConnectionTester tester) { tester_ = std::move(tester); }
  void SetOnRefreshIntervalChanged(std::function<void(int)> fn) { onRefreshIntervalChanged_ = std::move(fn); }
  void SetOnThemeChanged(std::function<void(const std::string&)> fn) { onThemeChanged_ = std::move(fn); }
  void SetOnLanguageChanged(std::function<void(const std::string&)> fn) { onLanguageChanged_ = std::move(fn); }
  void SetOnCardSizeChanged(std::function<void(const std::string&)> fn) { onCardSizeChanged_ = std::move(fn); }
  void SetUpdateEndpoint(update::Endpoint endpoint) { endpoint_ = std::move(endpoint); }
  void SetUrlOpener(widgets::OpenUrlFn open) { open_ = std::move(open); }
  // The system keyring's own prompt: told whenever it opens or closes (on
  // the UI thread), and closed through `dismiss` when the user cancels a save
  // that waits for it.
  void KeyringAsking(bool asking);
  void SetKeyringDismiss(std::function<void()> dismiss) { dismissKeyring_ = std::move(dismiss); }
  // A failed write of the configuration, said in the interface's language.
  QString SaveFailure(const base::Error& error) const;

  // How the program lives on the desktop: in the tray, and from login.
  // Applied as soon as a box is ticked (they are not in the settings file).
  struct DesktopOptions {
    bool trayAvailable = false;
    bool closeToTray = false;
    bool startAtLogin = false;
    std::function<void(bool)> setCloseToTray;
    std::function<base::Result<void>(bool)> setStartAtLogin;
  };
  // Adds the Desktop part to the general tab (desktops only).
  void SetDesktopOptions(DesktopOptions options);
  QCheckBox* CloseToTrayBox() const { return closeToTray_; }
  QCheckBox* StartAtLoginBox() const { return startAtLogin_; }

  std::string nextBackendID() const;
  void refreshBackendList();
  // Opens the form over the window (null without one).
  ServerForm* showDomoticzForm(const std::optional<BackendEntry>& entry);
  // Asks before deleting the server (null without a window).
  QDialog* confirmDelete(const BackendEntry& entry);

  QTabWidget* Tabs() const { return tabs_; }
  QWidget* BackendList() const { return list_; }

  // The general tab.
  QSlider* IntervalSlider() const { return slider_; }
  QLabel* IntervalLabel() const { return intervalLabel_; }
  QPushButton* GeneralSaveButton() const { return generalSave_; }
  QLabel* SaveStatus() const { return saveStatus_; }
  QCheckBox* UpdateCheckBox() const { return updateCheck_; }
  QPushButton* CheckNowButton() const { return checkNow_; }
  QLabel* UpdateStatus() const { return updateStatus_; }
  bool HasUnsavedChanges() const { return unsaved_; }
  void SaveGeneral();
  void CheckNow();

 private:
  QWidget* buildBackendSection();
  QWidget* buildGeneralSection();
  QButtonGroup* radioGroup(QVBoxLayout* box, const std::vector<std::pair<QString, std::string>>& options,
                           const std::string& current, std::function<void(const std::string&)> changed);
  void saveServer(BackendEntry typed, bool editing, ServerForm::SaveDone done);
  void fireBackendSaved();
  void generalSaved(const base::Result<void>& saved, bool languageChanged);
  void markUnsaved();
  void setImportance(QPushButton* button, const char* importance);
  void hideLater(QLabel* label);
  void showError(const QString& title, const QString& text);

  backend::config::ConfigStore& store_;
  QPointer<QWidget> window_;
  update::Endpoint endpoint_ = update::DefaultEndpoint();
  widgets::OpenUrlFn open_ = widgets::SystemUrlOpener();

  std::function<void()> onBackendSaved_;
  std::function<void()> dismissKeyring_;
  bool keyringAsking_ = false;
  QPointer<ServerForm> form_;
  // The window said once that passwords go to the encrypted files.
  bool toldPasswordsInFiles_ = false;
  std::function<void(int)> onRefreshIntervalChanged_;
  backend::ConnectionTester tester_;
  std::function<void(const std::string&)> onThemeChanged_, onLanguageChanged_, onCardSizeChanged_;

  QTabWidget* tabs_ = nullptr;
  QWidget* list_ = nullptr;

  // General tab: the working values and their widgets.
  int interval_ = 5;
  std::string language_, theme_, cardSize_;
  bool updateCheckOn_ = true;
  bool building_ = true;
  bool unsaved_ = false;
  QSlider* slider_ = nullptr;
  QLabel* intervalLabel_ = nullptr;
  QPushButton* generalSave_ = nullptr;
  QLabel* saveStatus_ = nullptr;
  QCheckBox* updateCheck_ = nullptr;
  QVBoxLayout* generalBox_ = nullptr;
  QCheckBox* closeToTray_ = nullptr;
  QCheckBox* startAtLogin_ = nullptr;
  QLabel* desktopStatus_ = nullptr;
  QPushButton* checkNow_ = nullptr;
  QLabel* updateStatus_ = nullptr;
};

// `tester`: the connection test of the server forms.
std::shared_ptr<SettingsPage> NewSettingsPage(backend::config::ConfigStore& store, QWidget* window,
                                              backend::ConnectionTester tester);

}  // namespace nidora::pages
