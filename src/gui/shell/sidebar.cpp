#include "shell/sidebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/nav_icons.h"
#include "widgets/widgets.h"

namespace nidora::shell {

namespace {

// The shadow strip along the panel's right edge: three bands of black at
// alpha 20, 10 and 5, 1, 2 and 3 units wide.
class ShadowStrip : public QWidget {
 public:
  explicit ShadowStrip(QWidget* parent) : QWidget(parent) {
    setFixedWidth(6);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, 1, height()), QColor(0, 0, 0, 20));
    p.fillRect(QRectF(1, 0, 2, height()), QColor(0, 0, 0, 10));
    p.fillRect(QRectF(3, 0, 3, height()), QColor(0, 0, 0, 5));
  }
};

// Hands an entry's key presses without Ctrl, Alt or Meta to `take`, before
// the button and the window see them: what it takes goes no further.
class EntryKeys : public QObject {
 public:
  EntryKeys(QObject* entry, std::function<bool(int)> take) : QObject(entry), take_(std::move(take)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(e);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    return take_(key->key());
  }

 private:
  std::function<bool(int)> take_;
};

}  // namespace

Sidebar::Sidebar() {
  outer_ = new QWidget();
  outer_->setObjectName(QStringLiteral("sidebar"));
  auto* row = new QHBoxLayout(outer_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The panel has the window's background, so its entries read clearly over
  // the dimmed page.
  panel_ = new QWidget(outer_);
  panel_->setObjectName(QStringLiteral("sidebarPanel"));
  panel_->setAutoFillBackground(true);
  panel_->setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(8, 8, 8, 8);
  column->addStretch(1);
  menuBox_ = new QVBoxLayout();
  menuBox_->setSpacing(6);
  column->addLayout(menuBox_);

  row->addWidget(panel_, 1);
  row->addWidget(new ShadowStrip(outer_));
  // A tap on the panel's empty part closes it, as one on the dimmed page
  // does. Presses the panel does not take reach its container.
  widgets::OnEvent(
      outer_,
      [](const QEvent* e) {
        return e->type() == QEvent::MouseButtonPress && static_cast<const QMouseEvent*>(e)->button() == Qt::LeftButton;
      },
      [this] {
        if (toggleCallback_) toggleCallback_();
      });
}

void Sidebar::SetToggleCallback(std::function<void()> callback) {
  toggleCallback_ = std::move(callback);
  buttonsChanged();
}

void Sidebar::SetMenuItems(std::vector<MenuItem> items) {
  menuItems_ = std::move(items);
  buttonsChanged();
}

void Sidebar::buttonsChanged() {
  buttonsDue_ = true;
  if (outer_->isVisible()) PrepareButtons();  // an open panel shows them at once
}

void Sidebar::PrepareButtons() {
  if (!buttonsDue_) return;
  buttonsDue_ = false;
  rebuildMenuButtons();
}

void Sidebar::FocusFirstEntry() {
  const auto entries = Buttons();
  if (!entries.empty()) entries.back()->setFocus(Qt::PopupFocusReason);
}

bool Sidebar::HasFocus() const {
  const QWidget* f = QApplication::focusWidget();
  return f && outer_->isAncestorOf(f);
}

bool Sidebar::entryKey(QWidget* entry, int key) {
  const auto entries = Buttons();  // top to bottom
  const auto at = std::find(entries.begin(), entries.end(), entry);
  if (at == entries.end()) return false;
  const int n = static_cast<int>(entries.size());
  const int i = static_cast<int>(at - entries.begin());
  int to = -1;
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Backtab:
      to = (i + n - 1) % n;
      break;
    case Qt::Key_Down:
    case Qt::Key_Tab:
      to = (i + 1) % n;
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = n - 1;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      static_cast<QPushButton*>(entry)->click();
      return true;
    default:
      return false;
  }
  entries[static_cast<std::size_t>(to)]->setFocus(key == Qt::Key_Backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

std::vector<QWidget*> Sidebar::Buttons() {
  PrepareButtons();
  std::vector<QWidget*> out;
  for (int i = 0; i < menuBox_->count(); ++i)
    if (QWidget* w = menuBox_->itemAt(i)->widget()) out.push_back(w);
  return out;
}

void Sidebar::rebuildMenuButtons() {
  while (QLayoutItem* item = menuBox_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Last item on top: the first one sits lowest, next to the menu button.
  for (auto it = menuItems_.rbegin(); it != menuItems_.rend(); ++it) {
    auto* b = new QPushButton(QString::fromStdString(it->Label), panel_);
    widgets::SetThemedIcon(b, [icon = it->Icon] { return resolveIcon(icon); });
    b->setObjectName(QStringLiteral("sidebarButton"));
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
    b->setIconSize(QSize(20, 20));
    b->setMinimumHeight(36);
    QObject::connect(b, &QPushButton::clicked, b, [this, onTapped = it->OnTapped] {
      if (onTapped) onTapped();
      if (toggleCallback_) toggleCallback_();
    });
    // The menu's keys, Tab among them, before the button's and the window's
    // own handling.
    b->installEventFilter(new EntryKeys(b, [this, b](int key) { return entryKey(b, key); }));
    menuBox_->addWidget(b);
  }
}

}  // namespace nidora::shell
