/*
 * Draws an activity ring whose angle a timer advances while it runs, and builds a centred waiting
 * page around it; Start and Stop switch the timer and the visibility together.
 */
#include "widgets/spinner.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "style/theme.h"

namespace nidora::widgets {

QWidget* NewLoadingView(const QString& text, QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* lay = new QVBoxLayout(view);
  lay->addStretch();
  auto* spinner = new Spinner(view);
  spinner->Start();
  lay->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* label = new QLabel(text, view);
  label->setAlignment(Qt::AlignCenter);
  lay->addWidget(label);
  lay->addStretch();
  return view;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("spinner"));
  timer_.setInterval(40);
  // Twelve steps of 30 degrees, 40 ms apart, make one turn in about half a second.
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::Start() {
  show();
  timer_.start();
}

void Spinner::Stop() {
  timer_.stop();
  hide();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int side = std::min(width(), height()) - 6;
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  QPen track(style::CurrentTheme().Color("separator"), 3);
  p.setPen(track);
  p.drawEllipse(box);
  QPen arc(style::CurrentTheme().Color("primary"), 3);
  arc.setCapStyle(Qt::RoundCap);
  p.setPen(arc);
  // Qt measures arcs in sixteenths of a degree, anticlockwise, so the negated start turns the arc
  // clockwise: angle 30 starts it at -480, with a span of 1600.
  p.drawArc(box, -angle_ * 16, 100 * 16);
}

}  // namespace nidora::widgets
