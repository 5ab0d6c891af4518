#pragma once

class QFrame;
class QWidget;

namespace nidora::components {

// A thin horizontal line in the theme's separator colour.
QFrame* HorizontalSeparator(QWidget* parent);

}  // namespace nidora::components
