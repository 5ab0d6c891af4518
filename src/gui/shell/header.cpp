#include "shell/header.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/i18n.h"
#include "style/theme.h"
#include "shell/nav_icons.h"
#include "widgets/device_icons.h"
#include "widgets/widgets.h"

namespace nidora::shell {

namespace {

constexpr char kAppLabel[] = "Nidora 0.2 beta";

// Reads the bytes as UTF-8, so names and translations must be in that encoding.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The icons of the header's buttons, drawn at the size they are shown at
// (so that they are drawn once, and in the background, before the window).
constexpr int kIconSize = 16;

// The three-dot icon of the selector button.
QIcon dotsIcon() {
  static const std::string svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="{{COLOR}}"><circle cx="5" cy="12" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="19" cy="12" r="2"/></g></svg>)svg";
  return widgets::TemplateIcon("shell_dots", svg, style::CurrentTheme().Color("foreground"), kIconSize);
}

// A row of the selector: highlighted in the primary colour when active.
class ProviderRow : public QLabel {
 public:
  ProviderRow(const ProviderEntry& e, std::function<void()> onTap, QWidget* parent)
      : QLabel(parent), active_(e.IsActive), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("providerRow"));
    setTextFormat(Qt::PlainText);
    setText(q(e.IsActive ? "\u2713  " + e.Name : e.Name));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(q(e.Name));
    QFont f = font();
    f.setBold(e.IsActive);
    setFont(f);
    setContentsMargins(10, 6, 14, 6);
    setCursor(Qt::PointingHandCursor);
    if (e.IsActive) {
      const auto& theme = style::CurrentTheme();
      setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; }")
                        .arg(theme.Color("primary").name(), theme.Color("on_primary").name()));
    }
  }
  void tap() {
    if (onTap_) onTap_();
  }
  bool active() const { return active_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) tap();
    else if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) focusNextPrevChild(e->key() == Qt::Key_Down);
    else QLabel::keyPressEvent(e);
  }

 private:
  bool active_;
  std::function<void()> onTap_;
};

}  // namespace

// "Devices" gives "Nidora 0.2 beta - Devices"; an empty title gives the bare label, without the
// dash.
std::string HeaderTitle(const std::string& pageTitle) {
  return pageTitle.empty() ? kAppLabel : std::string(kAppLabel) + " - " + pageTitle;
}

Header::Header(QWidget* window) : window_(window) {
  container_ = new QWidget();
  container_->setObjectName(QStringLiteral("header"));
  auto* row = new QHBoxLayout(container_);
  row->setContentsMargins(10, 6, 6, 6);

  // The title and the server's name give way first when the window is
  // narrow: elided, whole in their tooltip and accessible name, so that no
  // text of the header widens the window.
  title_ = new widgets::ElidedLabel(QString::fromLatin1(kAppLabel), container_);
  title_->setObjectName(QStringLiteral("appTitle"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);

  provider_ = new widgets::ElidedLabel(QString(), container_);  // a server's name as the user typed it
  provider_->setObjectName(QStringLiteral("providerLabel"));
  provider_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont italic = provider_->font();
  italic.setItalic(true);
  italic.setPointSizeF(italic.pointSizeF() * 1.1);
  provider_->setFont(italic);

  link_ = new QLabel(container_);
  link_->setObjectName(QStringLiteral("linkState"));
  link_->setTextFormat(Qt::RichText);  // a coloured dot; the words are escaped
  link_->setFocusPolicy(Qt::TabFocus);  // screen readers reach it with Tab
  link_->hide();

  menuButton_ = new QPushButton(container_);
  widgets::SetThemedIcon(menuButton_, &dotsIcon);
  menuButton_->setIconSize(QSize(kIconSize, kIconSize));
  menuButton_->setObjectName(QStringLiteral("providerButton"));
  menuButton_->setToolTip(q(i18n::T("shell.servers")));
  menuButton_->setAccessibleName(q(i18n::T("shell.servers")));
  menuButton_->hide();
  QObject::connect(menuButton_, &QPushButton::clicked, container_, [this] { showProviderPopup(); });

  // Search and order: for pages of cards.
  searchButton_ = new QPushButton(container_);
  searchButton_->setObjectName(QStringLiteral("searchButton"));
  widgets::SetThemedIcon(searchButton_, [] { return NavIcon("search", kIconSize); });
  searchButton_->setIconSize(QSize(kIconSize, kIconSize));
  searchButton_->setToolTip(q(i18n::T("search.name") + " (Ctrl+F)"));
  searchButton_->setAccessibleName(q(i18n::T("search.open")));
  searchButton_->setAccessibleDescription(q(i18n::T("search.name")));
  searchButton_->hide();
  QObject::connect(searchButton_, &QPushButton::clicked, container_, [this] {
    if (onSearch_) onSearch_();
  });

  sortButton_ = new QPushButton(container_);
  sortButton_->setObjectName(QStringLiteral("sortButton"));
  widgets::SetThemedIcon(sortButton_, [] { return NavIcon("sort", kIconSize); });
  sortButton_->setIconSize(QSize(kIconSize, kIconSize));
  sortButton_->setToolTip(q(i18n::T("sort.name")));
  sortButton_->setAccessibleName(q(i18n::T("sort.name")));
  sortMenu_ = new QMenu(sortButton_);
  sortMenu_->setObjectName(QStringLiteral("sortMenu"));
  sortChoices_ = new QActionGroup(sortMenu_);
  const std::pair<models::SortOrder, const char*> orders[] = {
      {models::SortOrder::Server, "sort.server"},
      {models::SortOrder::Name, "sort.by_name"},
      {models::SortOrder::LastUpdate, "sort.last_update"},
      {models::SortOrder::Kind, "sort.kind"},
  };
  for (const auto& [order, key] : orders) {
    QAction* a = sortMenu_->addAction(q(i18n::T(key)));
    a->setCheckable(true);
    a->setData(static_cast<int>(order));
    sortChoices_->addAction(a);
    QObject::connect(a, &QAction::triggered, sortMenu_, [this, order = order] {
      if (onOrder_) onOrder_(order);
    });
  }
  sortButton_->setMenu(sortMenu_);
  sortButton_->setStyleSheet(QStringLiteral("QPushButton::menu-indicator { image: none; width: 0; }"));
  sortButton_->hide();

  row->addWidget(title_);
  row->addStretch(1);
  row->addWidget(searchButton_);
  row->addWidget(sortButton_);
  row->addSpacing(8);
  row->addWidget(provider_);
  row->addSpacing(8);
  row->addWidget(link_);
  row->addWidget(menuButton_);
  // Tab goes as the eye does, left to right.
  QWidget::setTabOrder(searchButton_, sortButton_);
  QWidget::setTabOrder(sortButton_, link_);
  QWidget::setTabOrder(link_, menuButton_);
}

void Header::SetPageTitle(const std::string& title) {
  currentPageTitle_ = title;
  const QString text = q(HeaderTitle(title));
  title_->setText(text);
  title_->setToolTip(widgets::PlainToolTip(text));
  title_->setAccessibleName(text);
}

void Header::SetPageTools(bool searchable, bool sortable, models::SortOrder order) {
  searchButton_->setVisible(searchable);
  sortButton_->setVisible(sortable);
  for (QAction* a : sortChoices_->actions()) {
    const bool chosen = a->data().toInt() == static_cast<int>(order);
    a->setChecked(chosen);
    // The button's name stays the same for each order, so the description tells screen readers
    // which one is in force.
    if (chosen) sortButton_->setAccessibleDescription(a->text());
  }
}

void Header::SetSearchWords(const std::string& keys) {
  searchButton_->setToolTip(q(i18n::T(keys + ".name") + " (Ctrl+F)"));
  searchButton_->setAccessibleDescription(q(i18n::T(keys + ".name")));
}

void Header::SetProviderInfo(const std::string& label, std::vector<ProviderEntry> entries,
                             std::function<void(const std::string&)> onProviderSwitch) {
  providers_ = std::move(entries);
  onProviderSwitch_ = std::move(onProviderSwitch);
  provider_->setText(q(label));
  provider_->setToolTip(widgets::PlainToolTip(q(label)));
  provider_->setAccessibleName(q(label));
  // A short name stays whole; a long one gives way before the title does.
  provider_->setMinimumWidth(std::min(provider_->fontMetrics().horizontalAdvance(q(label)) + 2, 96));
  menuButton_->setVisible(!providers_.empty());
}

void Header::SetLinkState(const std::string& text, LinkTone tone, const std::string& detail) {
  link_->setVisible(!text.empty());
  const auto& theme = style::CurrentTheme();
  const QColor colour = tone == LinkTone::Good   ? theme.Color("success")
                        : tone == LinkTone::Busy ? theme.Color("warning")
                                                 : theme.Color("error");
  // The dot carries the colour; the words stay in the text colour, readable
  // on both themes.
  const QString html =
      QStringLiteral("<span style=\"color:%1\">\u25CF</span>&nbsp;%2").arg(colour.name(), q(text).toHtmlEscaped());
  const QString sheet =
      QStringLiteral("QLabel#linkState { padding: 2px 8px; border-radius: 10px; border: 1px solid %1; }").arg(colour.name());
  // The state is told again on every change of the link, mostly the same:
  // only what differs is set, as a new style sheet polishes the label anew
  // and repaints it, and a new name is announced to screen readers.
  if (link_->text() != html) link_->setText(html);
  if (link_->styleSheet() != sheet) link_->setStyleSheet(sheet);
  const QString name = q(i18n::Tf("link.a11y", text));
  if (link_->accessibleName() != name) link_->setAccessibleName(name);
  if (link_->accessibleDescription() != q(detail)) link_->setAccessibleDescription(q(detail));
  // The detail may quote the server ("Something other than … answers").
  if (const QString tip = widgets::PlainToolTip(q(detail)); link_->toolTip() != tip) link_->setToolTip(tip);
}

void Header::showProviderPopup() {
  if (providers_.empty()) return;
  QWidget* canvas = window_ ? window_.data() : container_->window();
  if (canvas == nullptr) return;
  if (popup_) popup_->close();

  auto* popup = new QFrame(canvas, Qt::Popup);
  popup->setObjectName(QStringLiteral("providerPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  // The row the keyboard is on shows it.
  popup->setStyleSheet(QStringLiteral("QLabel:focus { border: 2px solid %1; border-radius: 4px; }")
                           .arg(style::CurrentTheme().Color("primary").name()));
  auto* box = new QVBoxLayout(popup);
  box->setContentsMargins(6, 6, 6, 6);
  box->setSpacing(4);
  QPointer<QFrame> guard(popup);
  for (const ProviderEntry& e : providers_) {
    // A row keeps the list it was built from: a change while the pop-up is
    // open does not move its choices.
    box->addWidget(new ProviderRow(
        e,
        [guard, id = e.ID, active = e.IsActive, onSwitch = onProviderSwitch_] {
          if (guard) guard->close();
          if (!active && onSwitch) onSwitch(id);
        },
        popup));
  }
  popup->adjustSize();
  popup_ = popup;
  popup->show();  // polished: its size is final now
  // Below the button; pushed left so it ends at the window's right edge.
  const QPoint below = menuButton_->mapTo(canvas, QPoint(0, menuButton_->height()));
  int x = below.x();
  const int width = std::max(popup->width(), popup->minimumSizeHint().width());
  if (x + width > canvas->width()) x = canvas->width() - width;
  popup->move(canvas->mapToGlobal(QPoint(std::max(0, x), below.y())));
  // The keyboard starts on the active server.
  const auto rows = popup->findChildren<ProviderRow*>();
  const auto active = std::find_if(rows.begin(), rows.end(), [](const ProviderRow* r) { return r->active(); });
  if (active != rows.end()) (*active)->setFocus(Qt::PopupFocusReason);
  else if (!rows.isEmpty()) rows.front()->setFocus(Qt::PopupFocusReason);
}

}  // namespace nidora::shell
