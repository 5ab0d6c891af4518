#pragma once

// The one rule for trusting a server's certificate, for the transport's
// requests and the push socket alike: with a pin (the SHA-256 of the one
// certificate the user trusted), no authority is trusted, so every
// certificate raises errors, and they are let pass for exactly the pinned
// one, before any byte of a request goes out. Without a pin the system's
// authorities and the host name decide. Never VerifyNone.

#include <QByteArray>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace nidora::tls {

// Lower-case hex SHA-256 of a certificate's DER form; empty for none.
inline QByteArray Sha256Hex(const QSslCertificate& c) {
  return c.isNull() ? QByteArray() : c.digest(QCryptographicHash::Sha256).toHex();
}

// The TLS configuration of a connection to a server trusted by `pin`
// (empty: by the system's authorities).
inline QSslConfiguration ConfigurationFor(const QByteArray& pin) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!pin.isEmpty()) tls.setCaCertificates({});
  return tls;
}

// Whether the errors of a hand-shake may be let pass: only for the pinned
// certificate itself.
inline bool IsPinned(const QSslCertificate& peer, const QByteArray& pin) {
  if (pin.isEmpty()) return false;
  const QByteArray seen = Sha256Hex(peer);
  return !seen.isEmpty() && seen == pin;
}

}  // namespace nidora::tls
