#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backend/config/app_config.h"
#include "backend/connection_check.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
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

}  // namespace nidora::pages
