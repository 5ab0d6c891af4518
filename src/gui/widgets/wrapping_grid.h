#pragma once

#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <deque>
#include <functional>
#include <vector>

namespace nidora::widgets {

// A scrollable grid of fixed-size square cells that wraps to the width. It
// asks for the number of items, creates cell widgets only for the rows in
// view and reuses them while scrolling and refreshing, so ten thousand items
// cost no more widgets than a screenful. A hidden grid holds no cells at
// all: they are made again when it is shown, before it is painted.
class WrappingGrid : public QAbstractScrollArea {
 public:
  using LengthFn = std::function<int()>;
  using CreateFn = std::function<QWidget*()>;
  using UpdateFn = std::function<void(int index, QWidget* cell)>;

  WrappingGrid(LengthFn length, CreateFn create, UpdateFn update, QWidget* parent = nullptr);
  // One cell per row of `model`, following its signals: a reset, rows in or
  // out and a new layout lay the grid out again; dataChanged updates the
  // visible cells of those rows only.
  WrappingGrid(QAbstractItemModel* model, CreateFn create, UpdateFn update, QWidget* parent = nullptr);

  // Re-reads the length and updates every visible cell.
  void Refresh();
  // Updates the visible cells of these items only (the length is unchanged).
  void RefreshItems(std::vector<int> indices);
  // Updates the visible cells of items `first`…`last`.
  void RefreshRange(int first, int last);
  // Forgets the measured cell size (the card size changed) and lays out again.
  void ResetCellSize();
  void ScrollToTop();

  // Keyboard focus. The grid keeps a current item: Tab into the grid
  // focuses its card; arrows, Home/End and Page Up/Down move it, Tab and
  // Shift+Tab step through the items and leave the grid after the last
  // (first) one. The grid scrolls to the focused card.
  void FocusItem(int index, Qt::FocusReason reason = Qt::TabFocusReason);
  int CurrentItem() const { return current_; }
  // The cell that shows item `index`, or null when it is not in view.
  QWidget* CellFor(int index) const;
  void EnsureVisible(int index);

  int CellWidgetCount() const { return static_cast<int>(cells_.size()); }
  QSize CellSize() const { return cell_; }
  int Columns() const { return columns_; }

  static constexpr int kSpacing = 8;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Cell {
    QWidget* widget;
    int index;           // -1 when unused
    bool fresh = false;  // just given a new item
  };
  void measure();
  void relayout(bool updateAll);
  QWidget* adopt(QWidget* cell);
  // A cell that is about to show another item or hide gives its focus to the
  // grid, which keeps the current item.
  void parkFocus(QWidget* cell);
  // The item a navigation key leads to from the current one; -1 when the key
  // is not one, -2 to leave the grid forwards, -3 backwards.
  int target(const QKeyEvent* key) const;
  bool moveByKey(const QKeyEvent* key);
  void leave(bool forward);

  LengthFn length_;
  CreateFn create_;
  UpdateFn update_;
  std::deque<Cell> cells_;  // stable addresses while it grows
  QSize cell_;
  int columns_ = 1;
  int count_ = 0;
  int current_ = -1;
  bool parking_ = false;
};

}  // namespace nidora::widgets
