#pragma once

#include <QCheckBox>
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

// A check box whose text wraps onto more lines where the page is narrower
// than the text (a long option in a long language), its box beside the
// first line; all of it toggles.
class WrappingCheckBox : public QCheckBox {
 public:
  explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  // Where the text goes in a box `width` wide.
  QRect textRect(int width) const;
};

// A failed write of the configuration `store` (or of a password into the
// keyring), said in the interface's language.
QString SaveFailure(const backend::config::ConfigStore& store, const base::Error& error);

}  // namespace nidora::pages::settings
