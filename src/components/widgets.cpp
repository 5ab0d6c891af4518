/*
 * Builds a flat horizontal line whose colour is read from the current theme once, when the line is
 * created.
 */
#include "components/widgets.h"

#include <QFrame>

#include "ui/theme.h"

namespace nidora::components {

QFrame* HorizontalSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: %1;").arg(ui::CurrentTheme().Color("separator").name()));
  return line;
}

}  // namespace nidora::components
