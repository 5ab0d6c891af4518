#pragma once

#include <QObject>
#include <QString>
#include <chrono>

#include "backend/config/keyring.h"

namespace nidora::app {

// Tells when the system keyring starts and stops asking the user something
// in a window of its own (the password for a new keyring, or to unlock one).
// Emitted on the keyring's thread; a receiver on the UI thread hears it there.
class KeyringPrompts : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void askingChanged(bool asking);
};

// The system keyring through QtKeychain: the Secret Service (GNOME Keyring,
// KWallet) on Linux, the platform keystores elsewhere. Items are stored under
// the application ID as service name and the secret's name as key.
//
// Every job runs on one process-wide thread with its own event loop, one job
// after another; callers block until the answer arrives (a few milliseconds),
// at most for the time limit: a keyring that does not answer, or hung, then
// answers NoAnswer. Never called on the UI thread. A job is never destroyed
// while the keyring may still answer it; an answer that comes too late is
// dropped.
//
// Where the Secret Service would have to ask the user first (a default
// keyring that does not exist yet, or a locked one), the job asks for that
// itself over the bus before handing the item to QtKeychain, so that it knows
// when the keyring's prompt is open: while it is, callers wait for the user,
// however long, and the time limit starts again once it is closed. A prompt
// closed without an answer is Dismissed.
class QtKeyring final : public backend::config::Keyring {
 public:
  explicit QtKeyring(QString service);
  ~QtKeyring() override;

  Answer Read(const std::string& key) override;
  Answer Write(const std::string& key, const std::string& value) override;
  Answer Remove(const std::string& key) override;

  // How long a call waits for the keyring (10 s; tests shorten it), the
  // keyring's own prompt not counted.
  static void SetTimeLimit(std::chrono::milliseconds limit);
  // Jobs the keyring has not answered yet, abandoned ones included.
  static int JobsInFlight();

  // Whether the keyring is asking the user now (its prompt is open).
  static bool Asking();
  // Closes the keyring's open prompt, as its own Cancel would: the call
  // waiting for it answers Dismissed. Nothing happens when none is open.
  static void DismissPrompt();
  // The prompt's opening and closing, for the window to say so.
  static KeyringPrompts* Prompts();

 private:
  enum class Op { Read, Write, Remove };
  Answer run(Op op, const std::string& key, const std::string& value);

  QString service_;
};

}  // namespace nidora::app
