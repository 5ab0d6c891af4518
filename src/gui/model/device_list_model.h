#pragma once

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <functional>

#include "models/device.h"
#include "models/device_order.h"

namespace nidora::model {

class DeviceStore;

// The store's devices as a Qt list model, one row per device in the
// server's order. Follows the store: a new list resets the model, records
// replaced in place are dataChanged (runs of neighbours as one range), the
// alarm's state is a change of every row (each card shows it).
class DeviceListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    RoomRole,
    KindRole,        // the domain type (models::DeviceType)
    FavoriteRole,
    ControllableRole,
    PendingRole,     // waiting for a command's answer
  };

  explicit DeviceListModel(DeviceStore* store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The record of `row`, without going through QVariant (views and proxies
  // read every field of it).
  const models::Device& Record(int row) const;
  DeviceStore* Store() const { return store_; }

 private:
  DeviceStore* store_;
};

// One page's view of the model: the devices its predicate accepts and the
// search finds, in the page's order (the server's unless chosen). A change
// that makes a device enter or leave the page (a favourite unmarked) moves
// it in or out at once.
class DeviceFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using Predicate = std::function<bool(const models::Device&)>;

  DeviceFilterModel(DeviceListModel* source, Predicate accepts, QObject* parent = nullptr);

  const models::Device& Record(int row) const;
  // The row of device `id` in this view, -1 when it is not in it.
  int RowOf(const std::string& id) const;
  DeviceListModel* Source() const { return source_; }

  // Another predicate (a room's page showing another room).
  void SetPredicate(Predicate accepts);
  // Keeps only the devices whose name holds every word of `query`, letter
  // case and accents aside; empty: every device the predicate accepts.
  void SetSearch(const std::string& query);
  const std::string& Search() const { return query_; }
  void SetOrder(models::SortOrder order);
  models::SortOrder Order() const { return order_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // The name of source row `row` as searches and sorting compare it.
  const std::string& foldedName(int row) const;
  void updateDynamic();

  DeviceListModel* source_;
  Predicate accepts_;
  std::string query_;  // folded
  models::SortOrder order_ = models::SortOrder::Server;
  // Folded names by source row, made when first needed and dropped when
  // the rows change.
  mutable std::vector<std::string> folded_;
  mutable std::vector<bool> foldedSet_;
};

}  // namespace nidora::model
