#pragma once

#include <QString>
#include <functional>

namespace nidora::app {

// One job for the system keyring (QtKeychain), asked of a module of its
// own: the keychain library is loaded with the first secret read or written,
// not before the window, nor at all in a run that never needs one.
struct KeychainRequest {
  enum class Op { Read, Write, Remove };
  Op op = Op::Read;
  QString service;
  QString key;
  QString value;  // Write
};

struct KeychainResult {
  enum class Kind { Ok, NotFound, Unavailable, Failed };
  Kind kind = Kind::Failed;
  QString value;  // Read, Ok
  QString error;  // Unavailable, Failed
};

// Starts `request` on the calling thread, which must run an event loop;
// `done` is called there once, when the keyring answers (however late).
// False, with the reason in `error`, when the module cannot be loaded.
bool StartKeychainJob(const KeychainRequest& request, std::function<void(const KeychainResult&)> done,
                      QString* error);

}  // namespace nidora::app

// The module's one entry point.
extern "C" void nidora_keychain_start(const nidora::app::KeychainRequest* request,
                                      std::function<void(const nidora::app::KeychainResult&)>* done);
