#include "model/device_list_model.h"

#include <algorithm>

#include "model/device_store.h"

namespace nidora::model {

DeviceListModel::DeviceListModel(DeviceStore* store, QObject* parent) : QAbstractListModel(parent), store_(store) {
  connect(store_, &DeviceStore::listReset, this, [this] {
    beginResetModel();
    endResetModel();
  });
  connect(store_, &DeviceStore::rowsChanged, this, [this](const QList<int>& changed) {
    QList<int> rows = changed;
    std::sort(rows.begin(), rows.end());
    const int count = rowCount();
    // Runs of neighbouring rows as one range: a refresh that changed every
    // record is one signal, not a thousand.
    for (qsizetype i = 0; i < rows.size();) {
      qsizetype j = i;
      while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) ++j;
      const int first = rows[i], last = std::min(rows[j], count - 1);
      if (first >= 0 && first <= last) emit dataChanged(index(first), index(last));
      i = j + 1;
    }
  });
  connect(store_, &DeviceStore::alarmChanged, this, [this] {
    if (const int count = rowCount(); count > 0) emit dataChanged(index(0), index(count - 1));
  });
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(store_->Devices().size());
}

const models::Device& DeviceListModel::Record(int row) const {
  return store_->Devices()[static_cast<std::size_t>(row)];
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const models::Device& d = Record(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(d.Name);
    case IdRole:
      return QString::fromStdString(d.ID);
    case RoomRole:
      return QString::fromStdString(d.Room);
    case KindRole:
      return QString::fromStdString(std::string(d.Type));
    case FavoriteRole:
      return d.Favorite;
    case ControllableRole:
      return d.Controllable;
    case PendingRole:
      return store_->IsPending(d.ID);
    default:
      return {};
  }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
  auto names = QAbstractListModel::roleNames();
  names[IdRole] = "id";
  names[RoomRole] = "room";
  names[KindRole] = "kind";
  names[FavoriteRole] = "favorite";
  names[ControllableRole] = "controllable";
  names[PendingRole] = "pending";
  return names;
}

DeviceFilterModel::DeviceFilterModel(DeviceListModel* source, Predicate accepts, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source), accepts_(std::move(accepts)) {
  // A view of every device never re-filters: a change maps straight through.
  setDynamicSortFilter(accepts_ != nullptr);
  setSourceModel(source_);
}

bool DeviceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  return !accepts_ || accepts_(source_->Record(sourceRow));
}

const models::Device& DeviceFilterModel::Record(int row) const {
  return source_->Record(mapToSource(index(row, 0)).row());
}

int DeviceFilterModel::RowOf(const std::string& id) const {
  const int sourceRow = source_->Store()->IndexOf(id);
  if (sourceRow < 0) return -1;
  const QModelIndex mapped = mapFromSource(source_->index(sourceRow));
  return mapped.isValid() ? mapped.row() : -1;
}

}  // namespace nidora::model
