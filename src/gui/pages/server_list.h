#pragma once

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>

#include "backend/config/config_store.h"
#include "backend/connection_check.h"
#include "pages/server_form.h"

class QDialog;

namespace nidora::pages {

// The servers tab of the settings page: the demo's row and one row per
// configured server (its state, edit, delete), "Add", the form that adds or
// edits one (ServerForm), the question before a delete. A save or a delete
// writes the configuration, the password into the keyring, which may ask
// the user first.
class ServerList : public QScrollArea {
 public:
  // Forms and questions open over `window` (none without one).
  ServerList(backend::config::ConfigStore& store, QWidget* window);
  ~ServerList() override;

  // After a server was saved or deleted (runs on a background task).
  void SetOnSaved(std::function<void()> fn) { onBackendSaved_ = std::move(fn); }
  // The connection test of the forms.
  void SetConnectionTester(backend::ConnectionTester tester) { tester_ = std::move(tester); }
  // The system keyring's own prompt: told whenever it opens or closes (on
  // the UI thread), and closed through `dismiss` when the user cancels a save
  // that waits for it.
  void KeyringAsking(bool asking);
  void SetKeyringDismiss(std::function<void()> dismiss) { dismissKeyring_ = std::move(dismiss); }

  // The rows as the configuration holds the servers now.
  void Refresh();
  // The id of a server added now.
  std::string NextID() const;
  // Opens the form over the window (null without one).
  ServerForm* ShowForm(const std::optional<BackendEntry>& entry);
  // Asks before deleting the server (null without a window).
  QDialog* ConfirmDelete(const BackendEntry& entry);
  // The widget that holds the rows.
  QWidget* List() const { return list_; }

 private:
  void saveServer(BackendEntry typed, bool editing, ServerForm::SaveDone done);
  void fireBackendSaved();
  void showError(const QString& title, const QString& text);

  backend::config::ConfigStore& store_;
  QPointer<QWidget> window_;
  std::function<void()> onBackendSaved_;
  std::function<void()> dismissKeyring_;
  bool keyringAsking_ = false;
  QPointer<ServerForm> form_;
  // The window said once that passwords go to the encrypted files.
  bool toldPasswordsInFiles_ = false;
  backend::ConnectionTester tester_;
  QWidget* list_ = nullptr;
};

}  // namespace nidora::pages
