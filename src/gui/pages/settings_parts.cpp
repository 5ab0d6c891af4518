#include "pages/settings_parts.h"

#include <QLabel>
#include <QPushButton>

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
  widgets::SetThemedIcon(b, [icon, color] { return widgets::UiIcon(icon, style::CurrentTheme().Color(color)); });
  return b;
}

QString SaveFailure(const config::ConfigStore& store, const base::Error& error) {
  if (error.Is(config::kKeyringNoAnswer)) return T("settings.form.save.fail.keyring_no_answer");
  if (error.Is(config::kKeyringDismissed)) return T("settings.form.save.fail.keyring_dismissed");
  if (error.Is(config::kKeyringRefused)) return T("settings.form.save.fail.keyring_refused");
  // The rest is the file (or, where there is no keyring, a password's
  // encrypted file beside it).
  if (store.LoadError()) return Tf("settings.form.save.fail.unreadable", store.Path());
  return Tf("settings.form.save.fail.file", store.Path());
}

}  // namespace nidora::pages::settings
