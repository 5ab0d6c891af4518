#pragma once

#include <QObject>
#include <memory>
#include <string>

class QTimer;

namespace nidora::backend {
class Service;
}
namespace nidora::model {
class DeviceStore;
}

namespace nidora::app {

// The list the first frame shows until the active provider answers: the
// server's last one, saved a while after it changed, or the demo's own
// devices. The saved list's file is read in the background from Read on;
// the first frame waits for the file a bounded time only (Seed), and a list
// read later is shown when it comes, unless the server answered first.
// One file per server in the cache folder. UI thread.
class SavedDeviceList {
 public:
  // `lifetime`: what background results are delivered to, and dropped with.
  SavedDeviceList(std::shared_ptr<backend::Service> service, model::DeviceStore& store, QObject* lifetime);
  ~SavedDeviceList();
  SavedDeviceList(const SavedDeviceList&) = delete;
  SavedDeviceList& operator=(const SavedDeviceList&) = delete;

  // Starts reading the active server's saved list (once its provider is
  // chosen).
  void Read();
  // Gives the store its first list: the demo's devices, or the saved list
  // when its file came in time (else when it comes).
  void Seed();
  // From now on the active server's list is written a while after it
  // changed, once for many changes.
  void SaveAfterChanges();

 private:
  std::shared_ptr<backend::Service> service_;
  model::DeviceStore* store_;
  QObject* lifetime_;
  QTimer* cacheTimer_ = nullptr;  // owned by lifetime_
  struct SavedListRead;
  std::shared_ptr<SavedListRead> savedList_;  // from Read to Seed
};

}  // namespace nidora::app
