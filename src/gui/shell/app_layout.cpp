/*
 * Assembles the window shell as one column of header, banner, search bar, central area and footer,
 * with the sidebar overlay and the notice placed by hand over the central area. The footer's menu
 * button, the backdrop and the sidebar's own callback all end in toggleSidebar, which flips
 * sidebarVisible_, has Rebuild bring the overlay in line with it and then decides where the
 * keyboard goes. The tree hangs under mainLayout_, which has no parent until Build passes it to
 * the window's content setter. Banner and notice are built hidden and filled anew on each call
 * that shows them.
 */
#include "shell/app_layout.h"

#include "shell/search_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "i18n/i18n.h"
#include "style/theme.h"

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
  // Alpha 60 of 255 lets about three quarters of the page's brightness through.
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
  // Both pointers stay null until AppLayout's constructor sets them, so resizeEvent checks each.
  QWidget* backdrop = nullptr;
  QWidget* panel = nullptr;
  QSize minimumSizeHint() const override { return {kPanelWidth, 0}; }

 protected:
  // No layout manages these children: their geometry is set here and nowhere else.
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
  // The overlay never gets narrower than the panel: in a host 150 wide it is still 200 wide and is
  // cut off at the host's edge, while the stack takes the host's exact size.
  void resizeEvent(QResizeEvent*) override {
    if (stack) stack->setGeometry(rect());
    if (overlay) overlay->setGeometry(0, 0, std::max(width(), kPanelWidth), height());
  }
  // Without a layout QWidget has no size hint of its own, so the stack's is passed on to the
  // column.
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
  // Reparented after the backdrop was made, the panel lies above it, so clicks on the panel do not
  // reach the backdrop.
  overlay->panel->setParent(overlay);
  // Hidden to match sidebarVisible_, which starts as false.
  overlay->hide();
  overlay_ = overlay;
  backdrop_ = overlay->backdrop;
  host->stack = central_;
  host->overlay = overlay;

  // A child of the host outside any layout; ShowNotice sizes and places it.
  notice_ = new QLabel(host);
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setTextFormat(Qt::PlainText);
  notice_->setWordWrap(true);
  notice_->setAlignment(Qt::AlignCenter);
  notice_->hide();
  noticeTimer_ = new QTimer(notice_);
  noticeTimer_->setSingleShot(true);
  QObject::connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);

  banner_ = new QFrame(mainLayout_);
  banner_->setObjectName(QStringLiteral("connectionBanner"));
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(12, 6, 8, 6);
  bannerText_ = new QLabel(banner_);
  bannerText_->setObjectName(QStringLiteral("bannerText"));
  bannerText_->setTextFormat(Qt::PlainText);
  bannerText_->setWordWrap(true);
  bannerButton_ = new QPushButton(banner_);
  bannerButton_->setObjectName(QStringLiteral("bannerButton"));
  // The action is looked up at the click, so ShowBanner can replace it without connecting again.
  QObject::connect(bannerButton_, &QPushButton::clicked, banner_, [this] {
    if (bannerAction_) bannerAction_();
  });
  bannerRow->addWidget(bannerText_, 1);
  bannerRow->addWidget(bannerButton_);
  banner_->hide();

  searchBar_ = new SearchBar(mainLayout_);

  column->addWidget(header_->Container());
  column->addWidget(banner_);
  column->addWidget(searchBar_);
  // Only the host stretches: it takes the height the other rows leave.
  column->addWidget(host, 1);
  column->addWidget(footer_->Container());
  // Reached by Tab right after the header, not behind every card.
  QWidget::setTabOrder(header_->MenuButton(), bannerButton_);

  sidebar_->SetToggleCallback([this] { toggleSidebar(); });
  // The cards behind the open sidebar are out of the keyboard's reach,
  // whichever way it went (Tab from the footer, a page shown meanwhile).
  QObject::connect(qApp, &QApplication::focusChanged, mainLayout_, [this](QWidget*, QWidget* now) {
    // `now` is null when no widget of the program has the focus. The sidebar lies in the overlay,
    // beside central_ and not inside it, so the focus change made here does not trigger another
    // one.
    if (sidebarVisible_ && now && central_->isAncestorOf(now)) sidebar_->FocusFirstEntry();
  });
}

AppLayout::~AppLayout() = default;

void AppLayout::ShowBanner(const std::string& text, const std::string& actionLabel, std::function<void()> action) {
  const QString message = QString::fromStdString(text);
  // Worked out before the text is set and the banner shown, since both would hide the difference.
  // The same message sent again while the banner is up is not announced twice.
  const bool changed = !banner_->isVisible() || bannerText_->text() != message;
  const auto& theme = style::CurrentTheme();
  banner_->setStyleSheet(QStringLiteral("QFrame#connectionBanner { background: %1; border-bottom: 1px solid %2; }"
                                        "QLabel#bannerText { color: %3; }")
                             .arg(theme.Color("warning_container").name(), theme.Color("warning").name(),
                                  theme.Color("on_warning_container").name()));
  bannerText_->setText(message);
  banner_->setAccessibleName(QString::fromStdString(i18n::T("link.banner.a11y")));
  banner_->setAccessibleDescription(message);
  bannerAction_ = std::move(action);
  bannerButton_->setText(QString::fromStdString(actionLabel));
  // Tests the member because `action` was moved from just above; a label without an action gives
  // no button.
  bannerButton_->setVisible(!actionLabel.empty() && bannerAction_);
  banner_->show();
  if (changed) {
    // Said by screen readers as it appears, like a status line.
    QAccessibleEvent shown(bannerText_, QAccessible::Alert);
    QAccessible::updateAccessibility(&shown);
  }
}

void AppLayout::ShowNotice(const std::string& text) {
  const auto& theme = style::CurrentTheme();
  // The page's colours swapped: it stands out on both themes.
  notice_->setStyleSheet(QStringLiteral("QLabel#notice { background: %1; color: %2; border-radius: 8px; padding: 10px 14px; }")
                             .arg(theme.Color("foreground").name(), theme.Color("background").name()));
  notice_->setText(QString::fromStdString(text));
  QWidget* host = notice_->parentWidget();
  // A host 1000 wide gives 520, one 400 wide gives 376, and one 170 wide gives 146, which the next
  // line lifts to 160.
  const int width = std::min(520, host->width() - 24);
  notice_->setFixedWidth(std::max(160, width));
  // The width must be fixed first: the wrapped text's height follows from it, and the position
  // below needs that height.
  notice_->adjustSize();
  notice_->move((host->width() - notice_->width()) / 2, host->height() - notice_->height() - 16);
  notice_->show();
  notice_->raise();
  QAccessibleEvent shown(notice_, QAccessible::Alert);
  QAccessible::updateAccessibility(&shown);
  // Starting a running timer restarts it, so a second notice gets its full six seconds.
  noticeTimer_->start(6000);
}

void AppLayout::HideBanner() {
  banner_->hide();
  // Lets go of whatever the action captured.
  bannerAction_ = nullptr;
}

void AppLayout::Build(const std::function<void(QWidget*)>& setContent) { setContent(mainLayout_); }

void AppLayout::toggleSidebar() {
  sidebarVisible_ = !sidebarVisible_;
  // Asked before Rebuild, because hiding the overlay takes the focus away from a widget inside it.
  // No focus at all counts as inside, so that the keyboard ends up somewhere.
  const bool keyboardInside = sidebar_->HasFocus() || QApplication::focusWidget() == nullptr;
  Rebuild();
  if (sidebarVisible_) {
    // Drops a target set while the sidebar was closed; only one set while it is open counts.
    focusAfterSidebar_ = nullptr;
    sidebar_->FocusFirstEntry();
    return;
  }
  // Taken out even when the next line returns, so a target serves one closing at most.
  auto focus = std::exchange(focusAfterSidebar_, nullptr);
  if (!keyboardInside) return;  // a click elsewhere closed it: the keyboard stays there
  if (focus) focus();
  else footer_->MenuButton()->setFocus(Qt::PopupFocusReason);
}

void AppLayout::CloseSidebar() {
  // Toggling a closed sidebar would open it, hence the check.
  if (sidebarVisible_) toggleSidebar();
}

// Applies sidebarVisible_ without changing it, so it can be called again at any time.
void AppLayout::Rebuild() {
  if (sidebarVisible_) sidebar_->PrepareButtons();
  overlay_->setVisible(sidebarVisible_);
  // Above the page and also above a notice that was raised earlier.
  if (sidebarVisible_) overlay_->raise();
}

void AppLayout::SetContent(QWidget* content) {
  // The page's content is the one child shown; pages keep their content
  // widgets, so earlier ones stay in the stack, hidden.
  if (central_->indexOf(content) < 0) central_->addWidget(content);
  central_->setCurrentWidget(content);
}

void AppLayout::SetSearchWords(const std::string& keys) {
  header_->SetSearchWords(keys);
  searchBar_->SetWords(keys);
}

}  // namespace nidora::shell
