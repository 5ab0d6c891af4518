#include "widgets/wrapping_grid.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <vector>

namespace nidora::widgets {

WrappingGrid::WrappingGrid(LengthFn length, CreateFn create, UpdateFn update, QWidget* parent)
    : QAbstractScrollArea(parent), length_(std::move(length)), create_(std::move(create)), update_(std::move(update)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
}

void WrappingGrid::measure() {
  if (cell_.isValid() && !cell_.isEmpty()) return;
  // The size of a cell is what a freshly made cell asks for.
  QWidget* probe = create_();
  probe->setParent(viewport());
  cell_ = probe->sizeHint().expandedTo(QSize(1, 1));
  probe->hide();
  cells_.push_back(Cell{probe, -1});
}

void WrappingGrid::Refresh() { relayout(true); }

void WrappingGrid::RefreshItems(std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  for (Cell& c : cells_)
    if (c.index >= 0 && std::binary_search(indices.begin(), indices.end(), c.index)) update_(c.index, c.widget);
}

void WrappingGrid::ResetCellSize() {
  cell_ = QSize();
  relayout(true);
}

void WrappingGrid::ScrollToTop() { verticalScrollBar()->setValue(0); }

void WrappingGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout(false);
}

void WrappingGrid::scrollContentsBy(int, int) { relayout(false); }

bool WrappingGrid::viewportEvent(QEvent* event) {
  // Cells are widgets of their own; the viewport itself draws nothing.
  if (event->type() == QEvent::Paint) return true;
  return QAbstractScrollArea::viewportEvent(event);
}

void WrappingGrid::relayout(bool updateAll) {
  count_ = std::max(0, length_ ? length_() : 0);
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
      QWidget* w = create_();
      w->setParent(viewport());
      c = &cells_.emplace_back(Cell{w, -1});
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
}

}  // namespace nidora::widgets
