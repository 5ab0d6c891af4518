#pragma once

class QFrame;
class QWidget;

namespace nidora::widgets {

// A thin horizontal line in the theme's separator colour.
QFrame* HorizontalSeparator(QWidget* parent);

}  // namespace nidora::widgets
