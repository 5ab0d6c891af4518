// Keyring jobs through QtKeychain, behind app/keychain_job.h.
#include <QObject>
#include <qt6keychain/keychain.h>

#include "app/keychain_job.h"

using nidora::app::KeychainRequest;
using nidora::app::KeychainResult;

// Starts one job and returns without waiting for it; the result comes through `done` on the job's
// thread, which needs a running event loop. Both pointers are used only during this call: the
// request's strings are copied into the job and `done` is moved into the handler.
extern "C" Q_DECL_EXPORT void nidora_keychain_start(const KeychainRequest* request,
                                                    std::function<void(const KeychainResult&)>* done) {
  QKeychain::Job* job = nullptr;
  switch (request->op) {
    case KeychainRequest::Op::Read:
      job = new QKeychain::ReadPasswordJob(request->service);
      break;
    case KeychainRequest::Op::Write: {
      auto* w = new QKeychain::WritePasswordJob(request->service);
      w->setTextData(request->value);
      job = w;
      break;
    }
    case KeychainRequest::Op::Remove:
      job = new QKeychain::DeletePasswordJob(request->service);
      break;
  }
  // The finished handler deletes the job itself, so the library must not do so too.
  job->setAutoDelete(false);
  job->setInsecureFallback(false);  // never a plain-text copy
  job->setKey(request->key);
  // Copied out because the request may be gone when the job finishes.
  const bool read = request->op == KeychainRequest::Op::Read;
  QObject::connect(job, &QKeychain::Job::finished, job, [job, read, done = std::move(*done)] {
    KeychainResult result;
    switch (job->error()) {
      case QKeychain::NoError:
        result.kind = KeychainResult::Kind::Ok;
        // Only a read job carries text, so the cast depends on `read`.
        if (read) result.value = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
        break;
      case QKeychain::EntryNotFound:
        result.kind = KeychainResult::Kind::NotFound;
        break;
      case QKeychain::NoBackendAvailable:
      case QKeychain::NotImplemented:
        result.kind = KeychainResult::Kind::Unavailable;
        result.error = job->errorString();
        break;
      // Other errors, such as the user denying access, count as failed and keep the library's
      // text.
      default:
        result.kind = KeychainResult::Kind::Failed;
        result.error = job->errorString();
        break;
    }
    done(result);
    // Deleted once this thread's loop runs again, never inside its own signal.
    job->deleteLater();
  });
  job->start();
}
