#include "app/saved_device_list.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "app/metadata.h"
#include "app/provider_list.h"
#include "backend/mock/mock_provider.h"
#include "backend/service.h"
#include "base/base64.h"
#include "base/diag.h"
#include "base/files.h"
#include "model/device_store.h"
#include "sync/list_cache.h"
#include "tasks/tasks.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Diag;

namespace {
// One file per server, named by the id's bytes in hex: an id from the
// settings file never becomes a path of its own.
std::string listCachePath(const std::string& server) {
  const std::string name = "devices_" + base::HexEncode(server);
  const std::string dir =
      base::JoinPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString(), kAppID);
  return base::JoinPath(dir, name + ".json");
}
// How long the first frame waits for the saved list's file: read in a few
// milliseconds from a disk that answers (6.6 MB for 10,000 devices), it is
// then decoded before the first frame as ever (some 40 ms for 10,000
// devices at start); a slow or hung disk costs the first frame no more than
// this, and the list comes when the file is read.
constexpr auto kSavedListWait = 50ms;
}  // namespace

struct SavedDeviceList::SavedListRead {
  using Text = base::Result<std::optional<std::string>>;
  std::string server;
  std::uint64_t generation = 0;
  std::shared_ptr<tasks::EarlyResult<Text>> text;
};

SavedDeviceList::SavedDeviceList(std::shared_ptr<backend::Service> service, model::DeviceStore& store,
                                 QObject* lifetime)
    : service_(std::move(service)), store_(&store), lifetime_(lifetime) {}

SavedDeviceList::~SavedDeviceList() = default;

void SavedDeviceList::Read() {
  const std::string server = service_->GetBackendManager()->ActiveProviderID();
  if (server.empty() || server == kMockID) return;
  savedList_ = std::make_shared<SavedListRead>();
  savedList_->server = server;
  savedList_->generation = service_->ProviderGeneration();
  savedList_->text =
      tasks::EarlyResult<SavedListRead::Text>::Start([path = listCachePath(server)] { return sync::ReadListCacheFile(path); });
}

void SavedDeviceList::Seed() {
  const std::string server = service_->GetBackendManager()->ActiveProviderID();
  if (server.empty()) return;
  // The demo's devices are known without asking: its cards are in the first
  // frame too, and its hand-shake's answer finds them as they are.
  if (server == kMockID) {
    auto active = service_->GetBackendManager()->GetActiveProvider();
    if (auto demo = active ? std::dynamic_pointer_cast<backend::mock::MockProvider>(*active) : nullptr)
      store_->SeedCached(demo->Preview(), 0);
    return;
  }
  const std::shared_ptr<SavedListRead> read = std::move(savedList_);
  if (!read) return;
  using Decoded = std::optional<base::Result<sync::CachedList>>;
  const auto decode = [server = read->server](SavedListRead::Text& text) -> Decoded {
    if (!text) return base::Result<sync::CachedList>(base::Fail(text.error()));
    if (!*text) return std::nullopt;  // nothing saved
    return sync::DecodeListCache(**text, server);
  };
  const auto show = [this, server = read->server, generation = read->generation](Decoded& cached) {
    if (!cached) return;
    // A file that cannot be used is left to be written anew.
    if (!*cached) {
      Diag("WARN: elenco salvato ignorato: " + cached->error().Message());
      return;
    }
    // Read late, it is shown only for the server it was read for, and only
    // while nothing else is (SeedCached).
    if (service_->GetBackendManager()->ActiveProviderID() != server || service_->ProviderGeneration() != generation)
      return;
    store_->SeedCached(std::move((*cached)->devices), (*cached)->savedAt);
  };
  // Read in time, the list is decoded here, as the window waits for it. Read
  // late, it is decoded in the background, then shown.
  const auto late = [this, decode, show](SavedListRead::Text& text) {
    tasks::RunThen(lifetime_, [decode, text = std::move(text)]() mutable { return decode(text); },
                   [show](Decoded& cached) { show(cached); });
  };
  if (auto text = read->text->TakeWithin(kSavedListWait, lifetime_, late)) {
    Decoded cached = decode(*text);
    show(cached);
  }
}

void SavedDeviceList::SaveAfterChanges() {
  cacheTimer_ = new QTimer(lifetime_);
  cacheTimer_->setSingleShot(true);
  cacheTimer_->setInterval(5000);
  QObject::connect(cacheTimer_, &QTimer::timeout, lifetime_, [this] {
    const std::string server = service_->GetBackendManager()->ActiveProviderID();
    // Only the list of the server active now (not one held from before a
    // switch) and only what it answered (not the saved list itself).
    if (server.empty() || server == kMockID || store_->Seeded() ||
        store_->State() != model::DeviceStore::Status::Ready ||
        store_->Generation() != service_->ProviderGeneration())
      return;
    tasks::RunInOrder([server, devices = store_->Devices(), path = listCachePath(server)]() mutable {
      const std::string text = sync::EncodeListCache(server, QDateTime::currentSecsSinceEpoch(), devices);
      // The copy of the list (as large as the list) goes before the file is
      // written and flushed to disk, which takes longer than the text.
      std::vector<models::Device>().swap(devices);
      auto made = base::MakeDirs(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
      auto written = made ? base::WriteFileAtomic(path, text, 0600) : made;
      if (!written) Diag("WARN: elenco dei dispositivi non salvato: " + written.error().Message());
    });
  });
  // A while after the list changed, once for many changes.
  QObject::connect(store_, &model::DeviceStore::recordsUpdated, lifetime_, [this] {
    if (!cacheTimer_->isActive()) cacheTimer_->start();
  });
}

}  // namespace nidora::app
