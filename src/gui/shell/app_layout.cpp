#include "shell/app_layout.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nidora::shell {

namespace {

constexpr int kPanelWidth = 200;

// The dimmed area around the open sidebar: a primary tap closes it.
class BackdropWidget : public QWidget {
 public:
  BackdropWidget(std::function<void()> onTapped, QWidget* parent) : QWidget(parent), onTapped_(std::move(onTapped)) {
    setObjectName(QStringLiteral("backdrop"));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 60)); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTapped_) onTapped_();
  }

 private:
  std::function<void()> onTapped_;
};

// Lays the overlay out: the backdrop over everything, the panel 200 wide
// and full height at the left edge.
class OverlayWidget : public QWidget {
 public:
  OverlayWidget(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("sidebarOverlay")); }
  QWidget* backdrop = nullptr;
  QWidget* panel = nullptr;
  QSize minimumSizeHint() const override { return {kPanelWidth, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (backdrop) backdrop->setGeometry(rect());
    if (panel) panel->setGeometry(0, 0, kPanelWidth, height());
  }
};

// The central host: the page stack fills it and the overlay lies above.
class CentralHost : public QWidget {
 public:
  CentralHost(QWidget* parent) : QWidget(parent) {}
  QWidget* stack = nullptr;
  QWidget* overlay = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (stack) stack->setGeometry(rect());
    if (overlay) overlay->setGeometry(0, 0, std::max(width(), kPanelWidth), height());
  }
  QSize sizeHint() const override { return stack ? stack->sizeHint() : QWidget::sizeHint(); }
};

}  // namespace

AppLayout::AppLayout(QWidget* window) : window_(window) {
  sidebar_ = std::make_unique<Sidebar>();
  header_ = std::make_unique<Header>(window);
  footer_ = std::make_unique<Footer>([this] { toggleSidebar(); });
  footer_->SetWindow(window);

  mainLayout_ = new QWidget();
  mainLayout_->setObjectName(QStringLiteral("mainLayout"));
  auto* column = new QVBoxLayout(mainLayout_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* host = new CentralHost(mainLayout_);
  central_ = new QStackedWidget(host);
  central_->setObjectName(QStringLiteral("centralArea"));
  auto* placeholder = new QLabel(
      QStringLiteral("Contenuto principale - qui andranno i componenti specifici di ogni pagina"), central_);
  placeholder->setAlignment(Qt::AlignCenter);
  central_->addWidget(placeholder);

  auto* overlay = new OverlayWidget(host);
  overlay->backdrop = new BackdropWidget([this] { toggleSidebar(); }, overlay);
  overlay->panel = sidebar_->Container();
  overlay->panel->setParent(overlay);
  overlay->hide();
  overlay_ = overlay;
  backdrop_ = overlay->backdrop;
  host->stack = central_;
  host->overlay = overlay;

  column->addWidget(header_->Container());
  column->addWidget(host, 1);
  column->addWidget(footer_->Container());

  sidebar_->SetToggleCallback([this] { toggleSidebar(); });
}

AppLayout::~AppLayout() = default;

void AppLayout::Build(const std::function<void(QWidget*)>& setContent) { setContent(mainLayout_); }

void AppLayout::toggleSidebar() {
  sidebarVisible_ = !sidebarVisible_;
  Rebuild();
}

void AppLayout::CloseSidebar() {
  if (sidebarVisible_) toggleSidebar();
}

void AppLayout::Rebuild() {
  overlay_->setVisible(sidebarVisible_);
  if (sidebarVisible_) overlay_->raise();
}

void AppLayout::SetContent(QWidget* content) {
  // The page's content is the one child shown; pages keep their content
  // widgets, so earlier ones stay in the stack, hidden.
  if (central_->indexOf(content) < 0) central_->addWidget(content);
  central_->setCurrentWidget(content);
}

}  // namespace nidora::shell
