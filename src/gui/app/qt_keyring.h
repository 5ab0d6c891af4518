#pragma once

#include <QString>
#include <chrono>

#include "backend/config/keyring.h"

namespace nidora::app {

// The system keyring through QtKeychain: the Secret Service (GNOME Keyring,
// KWallet) on Linux, the platform keystores elsewhere. Items are stored under
// the application ID as service name and the secret's name as key.
//
// QtKeychain queues its jobs on one process-wide object that lives in the
// thread that first used it, so every job of every instance runs on one
// process-wide thread with its own event loop, kept until the process ends;
// callers block until the answer arrives (a few milliseconds), at most for
// the time limit: a keyring waiting to be unlocked, or hung, then answers
// NoAnswer. Never called on the UI thread. A job is never destroyed while
// the keyring may still answer it; an answer that comes too late is dropped.
class QtKeyring final : public backend::config::Keyring {
 public:
  explicit QtKeyring(QString service);
  ~QtKeyring() override;

  Answer Read(const std::string& key) override;
  Answer Write(const std::string& key, const std::string& value) override;
  Answer Remove(const std::string& key) override;

  // How long a call waits for the keyring (10 s; tests shorten it).
  static void SetTimeLimit(std::chrono::milliseconds limit);
  // Jobs the keyring has not answered yet, abandoned ones included.
  static int JobsInFlight();

 private:
  enum class Op { Read, Write, Remove };
  Answer run(Op op, const std::string& key, const std::string& value);
  Answer runHere(Op op, const std::string& key, const std::string& value);

  QString service_;
};

}  // namespace nidora::app
