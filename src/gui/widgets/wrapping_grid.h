#pragma once

#include <QAbstractScrollArea>
#include <deque>
#include <functional>
#include <vector>

namespace nidora::widgets {

// A scrollable grid of fixed-size square cells that wraps to the width. It
// asks for the number of items, creates cell widgets only for the rows in
// view and reuses them while scrolling and refreshing, so ten thousand items
// cost no more widgets than a screenful.
class WrappingGrid : public QAbstractScrollArea {
 public:
  using LengthFn = std::function<int()>;
  using CreateFn = std::function<QWidget*()>;
  using UpdateFn = std::function<void(int index, QWidget* cell)>;

  WrappingGrid(LengthFn length, CreateFn create, UpdateFn update, QWidget* parent = nullptr);

  // Re-reads the length and updates every visible cell.
  void Refresh();
  // Updates the visible cells of these items only (the length is unchanged).
  void RefreshItems(std::vector<int> indices);
  // Forgets the measured cell size (the card size changed) and lays out again.
  void ResetCellSize();
  void ScrollToTop();

  int CellWidgetCount() const { return static_cast<int>(cells_.size()); }
  QSize CellSize() const { return cell_; }
  int Columns() const { return columns_; }

  static constexpr int kSpacing = 8;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Cell {
    QWidget* widget;
    int index;           // -1 when unused
    bool fresh = false;  // just given a new item
  };
  void measure();
  void relayout(bool updateAll);

  LengthFn length_;
  CreateFn create_;
  UpdateFn update_;
  std::deque<Cell> cells_;  // stable addresses while it grows
  QSize cell_;
  int columns_ = 1;
  int count_ = 0;
};

}  // namespace nidora::widgets
