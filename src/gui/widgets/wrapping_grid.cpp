#include "widgets/wrapping_grid.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "widgets/widgets.h"

namespace nidora::widgets {

WrappingGrid::WrappingGrid(LengthFn length, CreateFn create, UpdateFn update, QWidget* parent)
    : QAbstractScrollArea(parent), length_(std::move(length)), create_(std::move(create)), update_(std::move(update)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
  // The cells in view are drawn again in the new theme's colours.
  FollowTheme(this, [this] { Refresh(); });
  setFocusPolicy(Qt::StrongFocus);
}

// The model is held by plain pointer and asked for its row count at each layout, so it must
// outlive the grid's use of it. Inserting, removing or moving rows shifts indices, hence the full
// refresh; dataChanged leaves them in place and needs just its range.
WrappingGrid::WrappingGrid(QAbstractItemModel* model, CreateFn create, UpdateFn update, QWidget* parent)
    : WrappingGrid([model] { return model->rowCount(); }, std::move(create), std::move(update), parent) {
  const auto relayAll = [this] { Refresh(); };
  connect(model, &QAbstractItemModel::modelReset, this, relayAll);
  connect(model, &QAbstractItemModel::rowsInserted, this, relayAll);
  connect(model, &QAbstractItemModel::rowsRemoved, this, relayAll);
  connect(model, &QAbstractItemModel::rowsMoved, this, relayAll);
  connect(model, &QAbstractItemModel::layoutChanged, this, relayAll);
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            RefreshRange(topLeft.row(), bottomRight.row());
          });
}

void WrappingGrid::RefreshRange(int first, int last) {
  for (Cell& c : cells_)
    if (c.index >= first && c.index <= last) update_(c.index, c.widget);
}

QWidget* WrappingGrid::adopt(QWidget* cell) {
  cell->setParent(viewport());
  cell->installEventFilter(this);
  return cell;
}

// Creates one cell to learn the common size, then keeps it as a free cell for relayout to use.
void WrappingGrid::measure() {
  if (cell_.isValid() && !cell_.isEmpty()) return;
  // The size of a cell is what a freshly made cell asks for.
  QWidget* probe = adopt(create_());
  // At least 1x1, because a widget without a layout may report an invalid size, and the cached
  // size would then fail the test above on every call.
  cell_ = probe->sizeHint().expandedTo(QSize(1, 1));
  probe->hide();
  cells_.push_back(Cell{probe, -1});
}

void WrappingGrid::Refresh() { relayout(true); }

// Takes the list by value because it sorts it for the binary search. Indices without a cell are
// ignored; they are filled when they come into view.
void WrappingGrid::RefreshItems(std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  for (Cell& c : cells_)
    if (c.index >= 0 && std::binary_search(indices.begin(), indices.end(), c.index)) update_(c.index, c.widget);
}

// On a hidden grid relayout returns before measuring, so the new size is taken when the grid is
// next shown.
void WrappingGrid::ResetCellSize() {
  cell_ = QSize();
  relayout(true);
}

void WrappingGrid::ScrollToTop() { verticalScrollBar()->setValue(0); }

void WrappingGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout(false);
}

// Replaces the base class's shifting of the viewport: relayout places the cells from the bar's
// value.
void WrappingGrid::scrollContentsBy(int, int) { relayout(false); }

void WrappingGrid::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  relayout(true);
}

void WrappingGrid::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // A grid out of sight (another page is shown) keeps no cards; the cell
  // size stays measured.
  for (Cell& c : cells_) {
    // The widgets live until the event loop deletes them; without the filter they no longer report
    // focus or keys to the grid.
    c.widget->removeEventFilter(this);
    c.widget->hide();
    c.widget->deleteLater();
  }
  cells_.clear();
}

bool WrappingGrid::viewportEvent(QEvent* event) {
  // Cells are widgets of their own; the viewport itself draws nothing.
  if (event->type() == QEvent::Paint) return true;
  return QAbstractScrollArea::viewportEvent(event);
}

void WrappingGrid::relayout(bool updateAll) {
  count_ = std::max(0, length_ ? length_() : 0);
  if (current_ >= count_) current_ = count_ - 1;
  // Nothing to place while out of sight: showing it lays it out.
  if (!isVisible()) return;
  measure();
  const int stepX = cell_.width() + kSpacing;
  const int stepY = cell_.height() + kSpacing;
  const int width = viewport()->width();
  columns_ = std::max(1, (width - kSpacing) / stepX);
  const int rows = (count_ + columns_ - 1) / columns_;
  const int contentHeight = rows > 0 ? rows * stepY + kSpacing : 0;

  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, contentHeight - viewport()->height()));
  const int top = bar->value();

  // The rows in view, and the items they hold.
  const int firstRow = std::max(0, (top - kSpacing) / stepY);
  const int lastRow = std::min(rows - 1, (top + viewport()->height()) / stepY);
  const int first = firstRow * columns_;
  const int last = rows > 0 ? std::min(count_ - 1, (lastRow + 1) * columns_ - 1) : -1;
  const int needed = last >= first ? last - first + 1 : 0;

  // Cells that still show an item in view keep it; the others are free.
  std::vector<bool> placed(static_cast<std::size_t>(std::max(needed, 0)), false);
  std::vector<Cell*> freeCells;
  for (Cell& c : cells_) {
    if (c.index >= first && c.index <= last) placed[static_cast<std::size_t>(c.index - first)] = true;
    else {
      if (c.index >= 0) parkFocus(c.widget);
      c.index = -1;
      freeCells.push_back(&c);
    }
  }
  // Leave a left margin that centres the columns in the width.
  const int used = columns_ * stepX - kSpacing;
  const int left = std::max(kSpacing, (width - used) / 2);
  auto position = [&](Cell& c) {
    const int row = c.index / columns_, col = c.index % columns_;
    c.widget->setGeometry(left + col * stepX, kSpacing + row * stepY - top, cell_.width(), cell_.height());
  };

  for (int i = 0; i < needed; ++i) {
    if (placed[static_cast<std::size_t>(i)]) continue;
    Cell* c = nullptr;
    if (!freeCells.empty()) {
      c = freeCells.back();
      freeCells.pop_back();
    } else {
      c = &cells_.emplace_back(Cell{adopt(create_()), -1});
    }
    c->index = first + i;
    c->fresh = true;
  }
  for (Cell& c : cells_) {
    if (c.index < 0) {
      c.widget->hide();
      continue;
    }
    if (updateAll || c.fresh) update_(c.index, c.widget);
    c.fresh = false;
    position(c);
    c.widget->show();
  }
  // The keyboard on the grid before it had anything to show (a page shown
  // while its devices load) goes to the first card once there are some.
  if (current_ < 0 && count_ > 0 && hasFocus() && !parking_) FocusItem(0, Qt::OtherFocusReason);
}

}  // namespace nidora::widgets

namespace nidora::widgets {

QWidget* WrappingGrid::CellFor(int index) const {
  for (const Cell& c : cells_)
    if (c.index == index && index >= 0) return c.widget;
  return nullptr;
}

// Moves the focus from a cell about to be recycled to the grid. setFocus can run focusInEvent
// within the call, and parking_ keeps that from scrolling back to the current item.
void WrappingGrid::parkFocus(QWidget* cell) {
  if (!cell->hasFocus()) return;
  parking_ = true;
  setFocus(Qt::OtherFocusReason);
  parking_ = false;
}

// Scrolls by the least amount that shows the whole row. With a row step of 110, spacing 10 and 4
// columns, index 9 spans 220 to 340, so a 300 px view at 0 moves to 40.
void WrappingGrid::EnsureVisible(int index) {
  if (index < 0 || index >= count_) return;
  measure();
  const int stepY = cell_.height() + kSpacing;
  const int top = index / std::max(1, columns_) * stepY;  // the row's top, less its spacing
  const int bottom = top + stepY + kSpacing;
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) bar->setValue(top);
  else if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
}

void WrappingGrid::FocusItem(int index, Qt::FocusReason reason) {
  count_ = std::max(0, length_ ? length_() : 0);
  if (count_ == 0) return;
  current_ = std::clamp(index, 0, count_ - 1);
  // Scrolling and layout come first, because an item out of view has no cell to focus until
  // relayout gives it one.
  EnsureVisible(current_);
  relayout(false);
  if (QWidget* cell = CellFor(current_)) cell->setFocus(reason);
}

// Turns a key into the item to go to, without changing anything. -1 means not a navigation key, -2
// leave the grid forwards, -3 leave it backwards.
int WrappingGrid::target(const QKeyEvent* key) const {
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return -1;
  const int cur = std::clamp(current_, 0, std::max(0, count_ - 1));
  const int cols = std::max(1, columns_);
  const int pageRows = std::max(1, viewport()->height() / std::max(1, cell_.height() + kSpacing));
  const int last = count_ - 1;
  switch (key->key()) {
    case Qt::Key_Tab:
      return cur < last ? cur + 1 : -2;
    case Qt::Key_Backtab:
      return cur > 0 ? cur - 1 : -3;
    case Qt::Key_Left:
      return std::max(0, cur - 1);
    case Qt::Key_Right:
      return std::min(last, cur + 1);
    case Qt::Key_Up:
      return cur >= cols ? cur - cols : cur;
    case Qt::Key_Down:
      // Into the last, shorter row too.
      if (cur + cols <= last) return cur + cols;
      // With 10 items in 4 columns, Down from 7 finds no item 11 and goes to 9, the last; from 8,
      // already in the last row, it stays.
      return cur / cols < last / cols ? last : cur;
    case Qt::Key_Home:
      return 0;
    case Qt::Key_End:
      return last;
    case Qt::Key_PageUp:
      // Stops in the first row of the same column: from 6 with 4 columns and 2 rows a page, the
      // result is 2, not -2.
      return std::max(cur % cols, cur - pageRows * cols);
    case Qt::Key_PageDown:
      return std::min(last, cur + pageRows * cols);
    default:
      return -1;
  }
}

bool WrappingGrid::moveByKey(const QKeyEvent* key) {
  if (count_ == 0) return false;
  const int to = target(key);
  if (to == -1) return false;
  if (to == -2 || to == -3) {
    leave(to == -2);
    return true;
  }
  FocusItem(to, key->key() == Qt::Key_Backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

void WrappingGrid::leave(bool forward) {
  // The next (previous) widget of the window that takes Tab focus and is
  // not part of the grid.
  QWidget* w = this;
  for (;;) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    // The focus chain is a ring, so coming back to the grid means no other widget qualifies and
    // the focus stays put.
    if (!w || w == this) return;
    if (isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled()) continue;
    if (w->focusProxy()) continue;
    w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return;
  }
}

bool WrappingGrid::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (const Cell& c : cells_)
      if (c.widget == watched && c.index >= 0) current_ = c.index;
  } else if (event->type() == QEvent::KeyPress) {
    // The filter sees the key before the cell does, which lets Tab walk the items instead of Qt's
    // focus chain.
    if (moveByKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void WrappingGrid::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  if (parking_ || count_ == 0) return;
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
      FocusItem(current_ >= 0 ? current_ : 0, event->reason());
      break;
    case Qt::ActiveWindowFocusReason:
      // The window's first focus, given to the grid before it had cards in
      // view: on to the current card, when it is in view (else the grid
      // holds the focus, as when it scrolled away).
      if (CellFor(std::max(current_, 0))) FocusItem(std::max(current_, 0), event->reason());
      break;
    default:
      break;
  }
}

void WrappingGrid::keyPressEvent(QKeyEvent* event) {
  // The grid itself holds the focus only while its current card is out of
  // view: a navigation key brings it back and moves on from there.
  if (count_ > 0 && target(event) >= 0) {
    FocusItem(target(event));
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace nidora::widgets
