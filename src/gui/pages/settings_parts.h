#pragma once

#include <QString>
#include <string>

#include "i18n/i18n.h"

class QLabel;
class QPushButton;
class QWidget;

namespace nidora::base {
class Error;
}
namespace nidora::backend::config {
class ConfigStore;
}

// What the parts of the settings page (the server list, the server form,
// the general settings) make alike: texts from the catalogue, labels,
// buttons with a themed icon, and what a failed write of the configuration
// says.
namespace nidora::pages::settings {

inline QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }
template <typename... Args>
QString Tf(const char* key, const Args&... args) {
  return QString::fromStdString(i18n::Tf(key, args...));
}

// A label of plain text (never read as markup).
QLabel* PlainLabel(const QString& text = {});
QLabel* BoldLabel(const QString& text);
// A button whose icon is drawn in the theme's colour `color`, and redrawn
// when the theme changes.
QPushButton* ThemedButton(const char* icon, const char* color, const QString& text, QWidget* parent = nullptr);

// A failed write of the configuration `store` (or of a password into the
// keyring), said in the interface's language.
QString SaveFailure(const backend::config::ConfigStore& store, const base::Error& error);

}  // namespace nidora::pages::settings
