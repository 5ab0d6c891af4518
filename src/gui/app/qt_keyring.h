#pragma once

#include <QString>

#include "backend/config/keyring.h"

namespace nidora::app {

// The system keyring through QtKeychain: the Secret Service (GNOME Keyring,
// KWallet) on Linux, the platform keystores elsewhere. Items are stored under
// the application ID as service name and the secret's name as key.
//
// QtKeychain queues its jobs on one process-wide object that lives in the
// thread that first used it, so every job of every instance runs on one
// process-wide thread with its own event loop, kept until the process ends;
// callers on any thread block until the answer arrives (a few milliseconds,
// bounded by a time limit).
class QtKeyring final : public backend::config::Keyring {
 public:
  explicit QtKeyring(QString service);
  ~QtKeyring() override;

  Answer Read(const std::string& key) override;
  Answer Write(const std::string& key, const std::string& value) override;
  Answer Remove(const std::string& key) override;

 private:
  enum class Op { Read, Write, Remove };
  Answer run(Op op, const std::string& key, const std::string& value);
  Answer runHere(Op op, const std::string& key, const std::string& value);

  QString service_;
};

}  // namespace nidora::app
