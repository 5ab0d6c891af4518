/*
 * Makes the labels, buttons, check boxes and failure texts that the settings views share. The
 * wrapping check box rests on one calculation, textRect: sizing asks it how high the text becomes,
 * and painting draws into the same rectangle, so both agree.
 */
#include "pages/settings_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "backend/config/config_store.h"
#include "backend/config/secret_vault.h"
#include "base/error.h"
#include "style/theme.h"
#include "widgets/device_icons.h"
#include "widgets/widgets.h"

namespace nidora::pages::settings {

namespace config = backend::config;

QLabel* PlainLabel(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* BoldLabel(const QString& text) {
  auto* l = PlainLabel(text);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QPushButton* ThemedButton(const char* icon, const char* color, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // The function keeps the two pointers, not copies of the text, so `icon` and `color` must
  // outlive the button, as string literals do.
  widgets::SetThemedIcon(b, [icon, color] { return widgets::UiIcon(icon, style::CurrentTheme().Color(color)); });
  return b;
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  QSizePolicy policy = sizePolicy();
  // A check box's own neither shrinks below its text nor grows a line.
  policy.setHorizontalPolicy(QSizePolicy::Preferred);
  policy.setVerticalPolicy(QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Wraps the text in the width the style leaves beside the box, at least 1 pixel, and centres the
// first line on a one-line check box. With a hint 24 high and a font 16 high, the text starts at
// 4.
QRect WrappingCheckBox::textRect(int width) const {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  opt.rect = QRect(0, 0, width, QCheckBox::sizeHint().height());
  const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
  const QRect wrapped = fontMetrics().boundingRect(QRect(contents.left(), 0, std::max(1, contents.width()), 100000),
                                                   Qt::TextWordWrap | Qt::AlignLeft, text());
  const int lineTop = (opt.rect.height() - fontMetrics().height()) / 2;
  return {contents.left(), lineTop, contents.width(), wrapped.height()};
}

QSize WrappingCheckBox::sizeHint() const { return QCheckBox::sizeHint(); }

QSize WrappingCheckBox::minimumSizeHint() const {
  // The box and a few words: the rest wraps.
  const QSize one = QCheckBox::sizeHint();
  // Width 0 is enough here, as just the left edge of the text is wanted.
  return {std::min(one.width(), textRect(0).left() + fontMetrics().averageCharWidth() * 12), one.height()};
}

int WrappingCheckBox::heightForWidth(int width) const {
  const QRect r = textRect(width);
  // The gap above the text is repeated below it: a top of 4 and wrapped text 48 high give 56.
  return std::max(QCheckBox::sizeHint().height(), r.top() * 2 + r.height());
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // The style would draw the text on one line, so it gets none and draws just the box.
  opt.text.clear();
  // The box beside the first line of the text.
  opt.rect.setHeight(QCheckBox::sizeHint().height());
  p.drawControl(QStyle::CE_CheckBox, opt);
  p.drawItemText(textRect(width()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(), text(),
                 QPalette::WindowText);
}

QString SaveFailure(const config::ConfigStore& store, const base::Error& error) {
  // The keyring's errors are tested first, so that they are not reported as a problem of the file.
  if (error.Is(config::kKeyringNoAnswer)) return T("settings.form.save.fail.keyring_no_answer");
  if (error.Is(config::kKeyringDismissed)) return T("settings.form.save.fail.keyring_dismissed");
  if (error.Is(config::kKeyringRefused)) return T("settings.form.save.fail.keyring_refused");
  // The rest is the file (or, where there is no keyring, a password's
  // encrypted file beside it).
  if (store.LoadError()) return Tf("settings.form.save.fail.unreadable", store.Path());
  return Tf("settings.form.save.fail.file", store.Path());
}

}  // namespace nidora::pages::settings
