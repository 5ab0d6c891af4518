/*
 * Draws a live picture of power moving between the home, the grid, the solar panels and the
 * battery. Show() keeps the flow, passes its wording to the tooltip and the screen reader, and
 * asks for a repaint. paintEvent() works from that kept flow: it lays out the circles, collects
 * nodes and directed lines, then paints the lines first and the circles over them. No layout is
 * stored between paints, so a new size or theme needs nothing but another paint.
 */
#include "widgets/energy_flow.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "energy/figures.h"
#include "i18n/i18n.h"
#include "style/theme.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

using i18n::T;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Below this, a line carries nothing: drawn faint, without an arrow.
constexpr double kIdleWatts = 1;

// One circle of the drawing, built anew in paintEvent(). The value may be empty: a battery whose
// charge is known but whose power is not shows its charge alone.
struct Node {
  QPointF centre;
  QString title;
  QString value;
  QString detail;  // the battery's charge
  QColor colour;
  double fill = -1;  // 0–1: filled from below (the battery's charge)
};

// Puts a filled triangle at the midpoint, turned towards `to`. The back corners lie 2.5 radians
// either side of the tip: for a line running right, the tip is 7 px right of the middle and the
// corners about 5.6 px left of it, 4.2 px above and below.
void drawArrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  const QPointF mid = (from + to) / 2;
  const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
  const double size = 7;
  QPainterPath head;
  head.moveTo(mid + QPointF(std::cos(angle) * size, std::sin(angle) * size));
  head.lineTo(mid + QPointF(std::cos(angle + 2.5) * size, std::sin(angle + 2.5) * size));
  head.lineTo(mid + QPointF(std::cos(angle - 2.5) * size, std::sin(angle - 2.5) * size));
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(head);
}

// The point on the rim of a circle of radius `r` at `c` towards `to`.
QPointF rim(QPointF c, QPointF to, double r) {
  // With `c` at (0,0), `to` at (100,0) and r = 30 this gives (30,0). Two equal points have no
  // direction, so the centre comes back and the division by zero is avoided.
  const QPointF d = to - c;
  const double len = std::hypot(d.x(), d.y());
  return len <= 0 ? c : c + d * (r / len);
}

}  // namespace

EnergyFlow::EnergyFlow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("energyFlow"));
  setAccessibleName(q(T("energy.flow.name")));
  setFocusPolicy(Qt::TabFocus);  // a screen reader's user reaches it by Tab
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(250);
  // The colours are looked up during painting, so a repaint is enough to follow the theme.
  FollowTheme(this, [this] { update(); });
  // Starts with an empty flow, so the text that stands in for the drawing is set before the first
  // paint.
  Show({});
}

void EnergyFlow::Show(const energy::PowerFlow& flow) {
  flow_ = flow;
  const QString text = q(energy::FlowText(flow));
  // Figures that read the same in words are not announced again; the repaint below happens
  // regardless.
  if (text != description_) {
    description_ = text;
    setAccessibleDescription(text);
    setToolTip(text);
    if (QAccessible::isActive()) {
      QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&changed);
    }
  }
  update();
}

void EnergyFlow::paintEvent(QPaintEvent*) {
  const auto& theme = style::CurrentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
  QFont base = font();
  QFont small = base;
  small.setPointSizeF(base.pointSizeF() * 0.92);
  QFont bold = base;
  bold.setBold(true);

  if (!flow_.Any()) {
    p.setPen(theme.Color("placeholder"));
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, description_);
    return;
  }

  // The home in the middle, the panels above it, the grid to its left and
  // the battery to its right.
  const double r = std::clamp(std::min(area.width() / 11.0, area.height() / 6.0), 24.0, 34.0);
  const double rowY = area.top() + area.height() * 0.60;
  const QPointF home(area.center().x(), rowY);
  // Distance from the home to a side circle: it leaves 8 px between the outer circle and the
  // area's edge, and stops growing in wide windows. At 520x250 the area is 508x238 and r is 34, so
  // side = min(212, 212.4) = 212.
  const double side = std::min(area.width() / 2 - r - 8, 3.6 * r + 90);
  QPointF gridAt(home.x() - side, rowY);
  const QPointF batteryAt(home.x() + side, rowY);
  const QPointF solarAt(home.x(), area.top() + r + 2);
  // The grid and the home alone stand side by side in the middle.
  QPointF homeAt = home;
  if (!flow_.solar && !flow_.battery && !flow_.batteryCharge) {
    // Both move by half of `side`, which centres the pair and leaves the distance between them
    // unchanged.
    homeAt = QPointF(home.x() + side / 2, rowY);
    gridAt = QPointF(home.x() - side / 2, rowY);
  }

  const QColor idle = theme.Color("separator");
  std::vector<Node> nodes;
  struct Line {
    QPointF from, to;  // in the direction the power flows
    QColor colour;
    bool active;
  };
  std::vector<Line> lines;

  if (flow_.gridImport) {
    const double in = *flow_.gridImport, out = flow_.gridExport.value_or(0);
    // Export wins when it is above the idle limit and at least as large as the import. In 0 and
    // out 850 draws an arrow to the grid and a minus sign; in 0.4 and out 0.6 counts as import and
    // is drawn idle.
    const bool exporting = out > kIdleWatts && out >= in;
    const QColor c = exporting ? theme.Color("success") : theme.Color("primary");
    nodes.push_back({gridAt, q(T("energy.node.grid")),
                     q(exporting ? "\u2212" + energy::Watts(out) : energy::Watts(in)), {}, c});
    if (exporting) lines.push_back({homeAt, gridAt, c, true});
    else lines.push_back({gridAt, homeAt, c, in > kIdleWatts});
  }
  if (flow_.solar) {
    const QColor c = theme.Color("warning");
    nodes.push_back({solarAt, q(T("energy.node.solar")), q(energy::Watts(*flow_.solar)), {}, c});
    lines.push_back({solarAt, homeAt, c, *flow_.solar > kIdleWatts});
  }
  if (flow_.battery || flow_.batteryCharge) {
    // Positive power charges the battery, negative power drains it. At -600 the line starts at the
    // battery and the text shows 600, as the arrow already tells the direction.
    const double w = flow_.battery.value_or(0);
    const QColor c = theme.Color("success");
    Node n{batteryAt, q(T("energy.node.battery")), flow_.battery ? q(energy::Watts(std::fabs(w))) : QString(), {}, c};
    if (flow_.batteryCharge) {
      n.detail = q(energy::Percent(*flow_.batteryCharge));
      n.fill = *flow_.batteryCharge / 100;
    }
    nodes.push_back(n);
    // Without a power reading the battery keeps its circle but gets no line.
    if (flow_.battery) {
      if (w < 0) lines.push_back({batteryAt, homeAt, c, -w > kIdleWatts});
      else lines.push_back({homeAt, batteryAt, c, w > kIdleWatts});
    }
  }
  nodes.push_back({homeAt, q(T("energy.node.home")),
                   q(flow_.homeKnown ? energy::Watts(flow_.home) : T("energy.node.unknown")), {}, theme.Color("foreground")});

  // The lines under the circles.
  for (const Line& l : lines) {
    // Both ends stop 2 px outside the circles, so the arrow sits in the middle of the visible
    // stretch.
    const QPointF a = rim(l.from, l.to, r + 2), b = rim(l.to, l.from, r + 2);
    QPen pen(l.active ? l.colour : idle, l.active ? 3 : 2);
    if (!l.active) pen.setStyle(Qt::DashLine);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(a, b);
    if (l.active) drawArrow(p, a, b, l.colour);
  }

  const QFontMetricsF titleMetrics(small), valueMetrics(bold);
  for (const Node& n : nodes) {
    const QRectF circle(n.centre.x() - r, n.centre.y() - r, 2 * r, 2 * r);
    p.setPen(QPen(n.colour, 2.5));
    p.setBrush(theme.Color("button"));
    p.drawEllipse(circle);
    if (n.fill >= 0) {
      // Filled from below to the battery's charge.
      QPainterPath clip;
      clip.addEllipse(circle.adjusted(2, 2, -2, -2));
      // The clip must not outlive this node, or it would cut the texts and circles drawn next.
      p.save();
      p.setClipPath(clip);
      QColor fillColour = n.colour;
      fillColour.setAlpha(90);
      // Measured up from the bottom: a circle 68 px high at 80 % is filled for 54.4 px. The clamp
      // holds odd readings within the circle.
      const double h = circle.height() * std::clamp(n.fill, 0.0, 1.0);
      p.fillRect(QRectF(circle.left(), circle.bottom() - h, circle.width(), h), fillColour);
      p.restore();
    }
    // The name in the circle; the watts (and the charge) under it, or
    // beside it for the panels, whose line leaves downwards.
    p.setFont(small);
    p.setPen(theme.Color("foreground"));
    const QString title = titleMetrics.elidedText(n.title, Qt::ElideRight, 2 * r - 6);
    p.drawText(circle, Qt::AlignCenter, title);
    p.setFont(bold);
    // The panels are recognised by their position, since a node does not carry its kind.
    const bool beside = n.centre == solarAt && n.centre != homeAt;
    const double lineH = valueMetrics.height();
    QRectF valueBox;
    if (beside) valueBox = QRectF(circle.right() + 8, circle.top(), area.right() - circle.right() - 8, 2 * r);
    else valueBox = QRectF(n.centre.x() - r - 40, circle.bottom() + 4, 2 * r + 80, lineH);
    const int align = beside ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignHCenter | Qt::AlignTop;
    QString value = n.value;
    if (!n.detail.isEmpty()) value = value.isEmpty() ? n.detail : value + (beside ? " · " : "\n") + n.detail;
    // The box was sized for one line; watts with the charge beneath them need two.
    if (!beside && value.contains('\n')) valueBox.setHeight(lineH * 2 + 2);
    p.drawText(valueBox, align, value);
  }

  if (flow_.outside) {
    p.setFont(small);
    p.setPen(theme.Color("placeholder"));
    const std::string unit = flow_.outsideUnit.empty() ? "" : " " + flow_.outsideUnit;
    p.drawText(area, Qt::AlignLeft | Qt::AlignTop,
               q(i18n::Tf("energy.outside", energy::Number(*flow_.outside, 1) + unit)));
  }
}

}  // namespace nidora::widgets
