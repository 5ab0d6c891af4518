#pragma once

#include <string>

namespace nidora::backend::config {

// The platform's password store (Secret Service on Linux desktops, the
// phone's keystore), seen from the core. The application implements it with
// the toolkit; tests pass fakes. Calls block until the keyring answers or its
// time limit passes, and for as long as the keyring's own prompt waits for the
// user: never call them on the UI thread, nor while holding a lock that other
// writers of the configuration wait for.
class Keyring {
 public:
  enum class Outcome {
    Ok,           // done; `value` holds what was read
    NotFound,     // nothing stored under that key
    Unavailable,  // no keyring on this system (no Secret Service): use the fallback
    Failed,       // a keyring answered and refused (locked, access denied, …)
    NoAnswer,     // a keyring is there but did not answer in time (hung, or
                  // waiting for something it never showed): an error, never a
                  // reason to use the fallback
    Dismissed,    // the keyring asked the user (the password of a new keyring,
                  // an unlock) and the question was closed without an answer
  };
  struct Answer {
    Outcome outcome = Outcome::Failed;
    std::string value;  // the secret, for a successful Read
    std::string error;  // the keyring's reason, when not Ok
  };

  virtual ~Keyring() = default;
  virtual Answer Read(const std::string& key) = 0;
  virtual Answer Write(const std::string& key, const std::string& value) = 0;
  // Removing a key that is not there is Ok.
  virtual Answer Remove(const std::string& key) = 0;
};

}  // namespace nidora::backend::config
