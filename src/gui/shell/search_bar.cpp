#include "shell/search_bar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>

#include "i18n/i18n.h"
#include "shell/nav_icons.h"
#include "widgets/widgets.h"

namespace nidora::shell {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SearchBar::SearchBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("searchBar"));
  hide();
}

void SearchBar::build() {
  // Made when first needed: a closed search costs the start nothing (a line
  // edit is among the dearest widgets to make).
  if (field_) return;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 6, 4);
  row->setSpacing(8);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setAccessibleName(q(i18n::T(words_ + ".name")));
  field_->setPlaceholderText(q(i18n::T(words_ + ".placeholder")));
  searchIcon_ = field_->addAction(NavIcon("search"), QLineEdit::LeadingPosition);
  nameFieldButtons();

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("searchCount"));
  count_->setTextFormat(Qt::PlainText);

  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("searchClose"));
  close_->setText(QStringLiteral("\u2715"));
  close_->setProperty("importance", "low");
  close_->setAccessibleName(q(i18n::T("search.close")));
  close_->setToolTip(q(i18n::T("search.close") + " (Esc)"));

  row->addWidget(field_, 1);
  row->addWidget(count_);
  row->addWidget(close_);

  QObject::connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (onChanged_) onChanged_(text.toStdString());
  });
  QObject::connect(close_, &QPushButton::clicked, this, [this] {
    Close();
    if (onClosed_) onClosed_();
  });
  const auto keyIs = [](int key) {
    return [key](const QEvent* e) {
      return e->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(e)->key() == key &&
             static_cast<const QKeyEvent*>(e)->modifiers() == Qt::NoModifier;
    };
  };
  widgets::OnEvent(field_, keyIs(Qt::Key_Escape), [this] {
    Close();
    if (onClosed_) onClosed_();
  });
  widgets::OnEvent(field_, keyIs(Qt::Key_Down), [this] {
    if (onDown_) onDown_();
  });
}

QLineEdit* SearchBar::Field() {
  build();
  return field_;
}

QLabel* SearchBar::Count() {
  build();
  return count_;
}

QPushButton* SearchBar::CloseButton() {
  build();
  return close_;
}

void SearchBar::Open() {
  build();
  // The clear button comes with the first search: its icon is the style's,
  // looked up and drawn when the button is made, which the start need not wait for.
  if (!field_->isClearButtonEnabled()) field_->setClearButtonEnabled(true);
  nameFieldButtons();
  show();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void SearchBar::nameFieldButtons() {
  // The toolkit's buttons in the field (the search icon, and the clear
  // button once there) have no names of their own: a screen reader would
  // announce nameless buttons.
  const QString clearName = q(i18n::T("search.clear"));
  for (auto* button : field_->findChildren<QToolButton*>()) {
    const QString name = button->defaultAction() == searchIcon_ ? q(i18n::T("search.open")) : clearName;
    if (button->accessibleName() == name) continue;
    button->setAccessibleName(name);
    if (name == clearName) button->setToolTip(name);
  }
}

void SearchBar::Close() {
  hide();
  if (!field_) return;  // never opened: nothing to clear
  field_->clear();  // the page shows every card again
  count_->clear();
}

void SearchBar::SetMatches(int count) {
  if (!field_) return;  // never opened: no text to match
  const bool searching = !field_->text().trimmed().isEmpty();
  const QString text = searching ? q(i18n::Tn(words_ + ".matches", count)) : QString();
  count_->setText(text);
  field_->setAccessibleDescription(text);
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(field_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

void SearchBar::SetWords(const std::string& keys) {
  if (keys == words_) return;
  words_ = keys;
  if (!field_) return;  // built with them
  field_->setAccessibleName(q(i18n::T(words_ + ".name")));
  field_->setPlaceholderText(q(i18n::T(words_ + ".placeholder")));
}

}  // namespace nidora::shell
