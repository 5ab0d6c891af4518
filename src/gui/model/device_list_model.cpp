/*
 * Two Qt models stacked on the device store: the lower turns the store's signals into model
 * signals, the upper filters, searches and sorts those rows for one page. Records are read on
 * demand by row from the store's list, while changes travel up from store to list model to proxy.
 * The proxy caches folded names by source row, so that cache must be dropped before the proxy
 * reacts to the same change.
 */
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
    // The run search below needs ascending rows and lets duplicates join a run: 7, 3, 4, 4 becomes
    // the ranges 3-4 and 7-7.
    std::sort(rows.begin(), rows.end());
    const int count = rowCount();
    // Runs of neighbouring rows as one range: a refresh that changed every
    // record is one signal, not a thousand.
    for (qsizetype i = 0; i < rows.size();) {
      qsizetype j = i;
      while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) ++j;
      // Cut to the rows that exist: with 5 rows, a run 4-6 is sent as 4-4, and a run starting at 5
      // is skipped.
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

// The row is not range-checked here, and the reference points into the store's list, so don't hold
// it across a change of that list.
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
      // Kept by the store apart from the record; marking or clearing it emits rowsChanged, which
      // makes views read this role again.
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
  // Connected before the proxy's own handlers, so that they read names
  // already folded anew.
  const auto forget = [this] {
    // foldedName notices only a changed row count by itself, so a reset to equally many devices
    // would otherwise keep the old names.
    folded_.clear();
    foldedSet_.clear();
  };
  connect(source_, &QAbstractItemModel::modelReset, this, forget);
  connect(source_, &QAbstractItemModel::rowsInserted, this, forget);
  connect(source_, &QAbstractItemModel::rowsRemoved, this, forget);
  connect(source_, &QAbstractItemModel::layoutChanged, this, forget);
  connect(source_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
    for (int r = from.row(); r <= to.row() && r < static_cast<int>(foldedSet_.size()); ++r)
      foldedSet_[static_cast<std::size_t>(r)] = false;
  });
  updateDynamic();
  // Comes last because the proxy connects its own handlers here, and Qt runs slots in connection
  // order.
  setSourceModel(source_);
}

// Depends on the predicate, query and order together, so every setter calls it after storing its
// new value.
void DeviceFilterModel::updateDynamic() {
  // A view of every device in the server's order never re-filters: a
  // change maps straight through.
  setDynamicSortFilter(accepts_ != nullptr || !query_.empty() || order_ != models::SortOrder::Server);
}

const std::string& DeviceFilterModel::foldedName(int row) const {
  const auto n = static_cast<std::size_t>(source_->rowCount());
  if (folded_.size() != n) {
    folded_.assign(n, std::string());
    foldedSet_.assign(n, false);
  }
  const auto r = static_cast<std::size_t>(row);
  // A separate flag, since an empty string may be a real folded name.
  if (!foldedSet_[r]) {
    folded_[r] = models::SearchFold(source_->Record(row).Name);
    foldedSet_[r] = true;
  }
  return folded_[r];
}

void DeviceFilterModel::SetPredicate(Predicate accepts) {
  accepts_ = std::move(accepts);
  updateDynamic();
  // One layout change instead of a removal per range of rows.
  invalidate();
}

void DeviceFilterModel::SetSearch(const std::string& query) {
  // Compared after folding, so "Lamp" typed over "lamp" causes no new filtering.
  std::string folded = models::SearchFold(query);
  if (folded == query_) return;
  query_ = std::move(folded);
  updateDynamic();
  invalidate();
}

void DeviceFilterModel::SetOrder(models::SortOrder order) {
  if (order == order_) return;
  order_ = order;
  updateDynamic();
  // From one chosen order to another the sort column is already 0, and Qt ignores a repeated
  // sort(0) while dynamic sorting is on; hence invalidate().
  if (order_ == models::SortOrder::Server) sort(-1);  // back to the source's order
  else if (sortColumn() == 0) invalidate();
  else sort(0);
}

bool DeviceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  // Tested first, so a rejected row needs no folded name; an empty predicate accepts every row.
  if (accepts_ && !accepts_(source_->Record(sourceRow))) return false;
  return query_.empty() || models::SearchMatches(foldedName(sourceRow), query_);
}

bool DeviceFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int l = left.row(), r = right.row();
  const models::Device& a = source_->Record(l);
  const models::Device& b = source_->Record(r);
  const bool byName = order_ == models::SortOrder::Name || order_ == models::SortOrder::Kind;
  // Both views stay valid together: the second call writes at most its own element, and the vector
  // is rebuilt only when the row count changes.
  const std::string_view an = byName ? std::string_view(foldedName(l)) : std::string_view();
  const std::string_view bn = byName ? std::string_view(foldedName(r)) : std::string_view();
  // Asked both ways to detect a tie; for equal rows 2 and 5, row 2 then comes first.
  if (models::SortsBefore(a, an, b, bn, order_)) return true;
  if (models::SortsBefore(b, bn, a, an, order_)) return false;
  return l < r;  // the server's order among equals
}

const models::Device& DeviceFilterModel::Record(int row) const {
  return source_->Record(mapToSource(index(row, 0)).row());
}

int DeviceFilterModel::RowOf(const std::string& id) const {
  const int sourceRow = source_->Store()->IndexOf(id);
  if (sourceRow < 0) return -1;
  const QModelIndex mapped = mapFromSource(source_->index(sourceRow));
  // A device the store knows but this page filters out maps to an invalid index.
  return mapped.isValid() ? mapped.row() : -1;
}

}  // namespace nidora::model
