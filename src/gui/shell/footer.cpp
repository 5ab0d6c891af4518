/*
 * Builds the footer bar, with the menu button on the left, shortcuts in the middle and the error
 * and refresh buttons on the right, and the dialog that lists the logged errors. The page kind
 * decides what is shown: SetPageKind fills the middle from links_, and on pages other than Devices
 * UpdateActions may then replace those links with the page's own actions. UpdateActions therefore
 * has to come after SetPageKind and SetPageLinks, which both clear the middle. Click handlers read
 * the footer's callbacks when clicked, so these can be set or replaced after the buttons exist.
 */
#include "shell/footer.h"

#include <algorithm>
#include <functional>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <ctime>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "shell/nav_icons.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/device_icons.h"
#include "widgets/widgets.h"

namespace nidora::shell {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The footer's icons, drawn at the size they are shown at.
constexpr int kIconSize = 22;

// A button with only an icon, recoloured with the theme.
QPushButton* iconButton(std::function<QIcon()> icon, const std::string& name, const char* objectName,
                        QWidget* parent) {
  auto* b = new QPushButton(parent);
  widgets::SetThemedIcon(b, std::move(icon));
  b->setObjectName(QString::fromLatin1(objectName));
  // With no text on the button, the name serves both as tooltip and as what screen readers say.
  b->setToolTip(q(name));
  b->setAccessibleName(q(name));
  b->setIconSize(QSize(kIconSize, kIconSize));
  b->setMinimumSize(40, 36);
  return b;
}

// DD/MM hh:mm:ss in local time.
std::string entryTime(const errorlog::Entry& e) {
  const std::time_t t = std::chrono::system_clock::to_time_t(e.Time.wall);
  std::tm tm{};
  // Fills the local tm, where plain localtime would use a buffer shared between threads.
  localtime_r(&t, &tm);
  // tm_mon counts from 0, hence the + 1: 4 March, 9:05:07 gives "04/03 09:05:07".
  return fmt::format("{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Footer::Footer(std::function<void()> toggleCallback) : toggleCallback_(std::move(toggleCallback)) {
  container_ = new QWidget();
  container_->setObjectName(QStringLiteral("footer"));
  auto* row = new QHBoxLayout(container_);
  row->setContentsMargins(6, 4, 6, 4);

  hamburger_ = iconButton([] { return NavIcon("menudouble", kIconSize); }, i18n::T("shell.menu"), "menuButton", container_);
  hamburger_->setFixedWidth(64);
  QObject::connect(hamburger_, &QPushButton::clicked, container_, [this] {
    if (toggleCallback_) toggleCallback_();
  });
  // Enter opens the menu as Space does (a button outside a dialog takes only Space).
  widgets::OnEvent(
      hamburger_,
      [](const QEvent* e) {
        // Only the press counts, so releasing the key does not click a second time. Enter with
        // Ctrl, Alt or Meta is left alone; Shift and the keypad's own modifier are not in the mask
        // and still open the menu.
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<const QKeyEvent*>(e);
        return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
               !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
      },
      [this] { hamburger_->click(); });

  shortcuts_ = new QHBoxLayout();
  shortcuts_->setSpacing(6);

  refreshWrap_ = new QWidget(container_);
  auto* right = new QHBoxLayout(refreshWrap_);
  right->setContentsMargins(0, 0, 0, 0);
  // Nested in refreshWrap_: hiding that one hides both buttons, while the error button can also
  // come and go alone.
  errorWrap_ = new QWidget(refreshWrap_);
  auto* errorBox = new QHBoxLayout(errorWrap_);
  errorBox->setContentsMargins(0, 0, 0, 0);
  errorBtn_ = iconButton([] { return widgets::UiIcon("alert", style::CurrentTheme().Color("on_primary"), kIconSize); },
                         i18n::T("shell.errors"),
                         "errorButton", errorWrap_);
  errorBtn_->setProperty("importance", QStringLiteral("danger"));
  QObject::connect(errorBtn_, &QPushButton::clicked, container_, [this] { showErrorDialog(); });
  errorBox->addWidget(errorBtn_);
  refreshBtn_ = iconButton([] { return widgets::UiIcon("refresh", style::CurrentTheme().Color("foreground"), kIconSize); },
                           i18n::T("shell.refresh"), "refreshButton", refreshWrap_);
  QObject::connect(refreshBtn_, &QPushButton::clicked, container_, [this] {
    if (refreshCallback_) refreshCallback_();
  });
  right->addWidget(errorWrap_);
  right->addWidget(refreshBtn_);
  errorWrap_->hide();
  refreshWrap_->hide();

  row->addWidget(hamburger_);
  // The two equal stretches centre the shortcuts in the space left between the side groups, not in
  // the footer as a whole.
  row->addStretch(1);
  row->addLayout(shortcuts_);
  row->addStretch(1);
  row->addWidget(refreshWrap_);
}

// Reads the buttons from the layout, in the order shown, so there is no second list to keep in
// step.
std::vector<QPushButton*> Footer::Shortcuts() const {
  std::vector<QPushButton*> out;
  for (int i = 0; i < shortcuts_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(shortcuts_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

// Asks relative to container_, so the answer holds even while the window itself is not shown. It
// is false whenever refreshWrap_ is hidden, whatever the log says.
bool Footer::ErrorButtonShown() const { return errorBtn_->isVisibleTo(container_); }
bool Footer::RefreshShown() const { return refreshWrap_->isVisibleTo(container_); }

void Footer::clearShortcuts() {
  while (QLayoutItem* item = shortcuts_->takeAt(0)) {
    // Deleted later, not at once: the call may come from the click of one of these very buttons,
    // when navigating changes the page kind. The layout item does not own its widget, so each is
    // freed separately.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

void Footer::addShortcut(const PageLink& link) {
  auto* b = iconButton([icon = link.icon] { return NavIcon(icon, kIconSize); }, link.title, "shortcut", container_);
  b->setProperty("page", q(link.page));
  // The page is copied into the handler, since SetPageLinks may replace links_ while the button
  // still exists.
  QObject::connect(b, &QPushButton::clicked, container_, [this, page = link.page] {
    if (navigateFn_) navigateFn_(page);
  });
  shortcuts_->addWidget(b);
}

// With three links, a Devices page shows all three along with refresh and, if needed, the error
// button; any other kind shows just the first link and hides the right side.
void Footer::SetPageKind(PageKind kind) {
  currentKind_ = kind;
  clearShortcuts();
  if (kind == PageKind::Devices) {
    refreshWrap_->show();
    updateErrorBtn();
    for (const PageLink& link : links_) addShortcut(link);
  } else {
    refreshWrap_->hide();
    if (!links_.empty()) addShortcut(links_.front());
  }
}

void Footer::SetPageLinks(std::vector<PageLink> links) {
  links_ = std::move(links);
  // Rebuilds the middle for the current kind, which also removes buttons UpdateActions had put
  // there.
  SetPageKind(currentKind_);
}

void Footer::UpdateActions(const std::vector<Action>& actions) {
  // An empty list leaves the link from SetPageKind standing instead of clearing the middle.
  if (currentKind_ == PageKind::Devices || actions.empty()) return;
  clearShortcuts();
  for (const Action& a : actions) {
    // Icon "+" and label "Add" become "+ Add"; without an icon the label stands alone.
    const std::string text = a.Icon.empty() ? a.Label : a.Icon + " " + a.Label;
    auto* b = new QPushButton(q(text), container_);
    b->setObjectName(QStringLiteral("shortcut"));
    widgets::SpeakInWords(b, b->text());
    // Holds its own copy of the callback, so the caller's vector need not outlive this call.
    QObject::connect(b, &QPushButton::clicked, container_, [fn = a.OnTapped] {
      if (fn) fn();
    });
    shortcuts_->addWidget(b);
  }
}

void Footer::SetErrorLog(std::shared_ptr<errorlog::ErrorLog> log) {
  errorLog_ = std::move(log);
  if (errorLog_) {
    // The log calls back from whatever thread changed it.
    QPointer<QWidget> guard(container_);
    // The posted task carries no state: updateErrorBtn asks the log again when it runs, so several
    // quick changes still end with the right button.
    errorLog_->SetOnChange([this, guard] { tasks::PostTo(guard, [this] { updateErrorBtn(); }); });
  }
  // Shows the new log's state at once; a null log hides the button.
  updateErrorBtn();
}

// A problem that has ended leaves the footer; the dialog still lists it.
void Footer::updateErrorBtn() { errorWrap_->setVisible(errorLog_ && errorLog_->HasOngoing()); }

// Returns null without a window or a log, and the dialog already open if there is one.
QDialog* Footer::showErrorDialog() {
  if (!window_ || !errorLog_) return nullptr;
  if (errorDialog_) {
    errorDialog_->raise();
    errorDialog_->activateWindow();
    return errorDialog_;
  }
  // A copy taken now: entries logged while the dialog is open appear the next time it is opened.
  const auto entries = errorLog_->Entries();

  auto* dialog = new QDialog(window_);
  errorDialog_ = dialog;
  dialog->setObjectName(QStringLiteral("errorDialog"));
  // Closing frees the dialog and its children, so each opening builds the list afresh.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Over the window, which waits for it.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(QStringLiteral("\u26A0  Errori di aggiornamento"));
  dialog->setAccessibleName(widgets::SpokenText(dialog->windowTitle()));

  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  // Walks backwards, so the last entry in the log comes first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto* row = new QHBoxLayout();
    auto* when = new QLabel(q(entryTime(*it)), list);
    when->setObjectName(QStringLiteral("errorTime"));
    when->setStyleSheet(QStringLiteral("color: rgb(140,140,140); font-size: 11px;"));
    when->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* message = new QLabel(q(it->Message), list);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setTextFormat(Qt::PlainText);  // server texts are never markup
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* left = new QVBoxLayout();
    left->setSpacing(0);
    left->addWidget(when);
    if (it->Ended) {
      auto* ended = new QLabel(q(i18n::T("errors.ended")), list);
      ended->setObjectName(QStringLiteral("errorEnded"));
      ended->setStyleSheet(QStringLiteral("color: rgb(140,140,140); font-size: 11px; font-style: italic;"));
      left->addWidget(ended);
    }
    // Keeps the time at the top when the message beside it wraps over several lines.
    left->addStretch(1);
    row->addLayout(left);
    row->addWidget(message, 1);
    rows->addLayout(row);
    auto* sep = new QFrame(list);
    sep->setFrameShape(QFrame::HLine);
    sep->setFrameShadow(QFrame::Plain);
    rows->addWidget(sep);
  }
  // Takes up the spare height, so a few entries stay together at the top.
  rows->addStretch(1);

  auto* scroll = new QScrollArea(dialog);
  // The scroll area takes ownership of the list, which was made without a parent.
  scroll->setWidget(list);
  // The list follows the viewport's width, so long messages wrap; without a horizontal bar,
  // anything wider would be out of reach.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The dialog is 440 × 380 where the window has room, never wider than it.
  scroll->setMinimumSize(240, 160);

  auto* clear = new QPushButton(QStringLiteral("Clear"), dialog);
  widgets::SetThemedIcon(clear, [] { return widgets::UiIcon("delete", style::CurrentTheme().Color("on_primary")); });
  clear->setObjectName(QStringLiteral("errorClear"));
  clear->setProperty("importance", QStringLiteral("danger"));
  QObject::connect(clear, &QPushButton::clicked, dialog, [this, dialog] {
    errorLog_->Clear();
    dialog->close();
  });
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("Chiudi"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("errorClose"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

  auto* bottom = new QHBoxLayout();
  bottom->addWidget(buttons);
  bottom->addStretch(1);
  bottom->addWidget(clear);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(scroll, 1);
  layout->addLayout(bottom);
  const QSize room = window_ ? window_->size() : QSize(440, 380);
  // A window of 400 × 600 gives a dialog of 400 × 380.
  dialog->resize(std::min(440, room.width()), std::min(380, room.height()));
  // Unlike exec, show returns at once, so the caller gets the dialog while it is still open.
  dialog->show();
  return dialog;
}

}  // namespace nidora::shell
