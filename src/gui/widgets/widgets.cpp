#include "widgets/widgets.h"

#include <QFrame>

#include "style/theme.h"

namespace nidora::widgets {

QFrame* HorizontalSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("separator").name()));
  return line;
}

}  // namespace nidora::widgets
