/*
 * Holds the table of named colours for both variants and turns it into what the toolkit needs: a
 * palette, a style sheet and painted indicators. ApplyTheme drives it: the name is resolved to a
 * variant, the variant is stored, palette and sheet are built from that variant's Theme and
 * installed, and the listeners run last. The stored variant is the shared state: CurrentTheme
 * reads it on each call, so the indicator painting and the listeners pick up a change without
 * being handed a theme. The desktop's preference is kept separately and counts only when a name
 * forces neither variant.
 */
#include "style/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <atomic>
#include <vector>

namespace nidora::style {

namespace {

// Both values are 0xAARRGGBB. The alpha byte matters for "overlay": 0x3C is 60 of 255, so it dims
// by roughly a quarter.
struct NamedColor {
  std::string_view name;
  QRgb light;
  QRgb dark;
};

// The program's palette. Cards sit on the background in the "button" colour
// with a "shadow" border; secondary text uses "placeholder".
constexpr NamedColor kColors[] = {
    {"background", 0xFFF3F5F8, 0xFF15181D},
    {"foreground", 0xFF1D232A, 0xFFE7EAEE},
    {"button", 0xFFFFFFFF, 0xFF232830},
    {"placeholder", 0xFF6A7380, 0xFF98A2AE},
    {"shadow", 0xFFD5DBE2, 0xFF343B45},
    {"primary", 0xFF1E6FD9, 0xFF5AA9F5},
    {"on_primary", 0xFFFFFFFF, 0xFF0B1622},
    {"error", 0xFFD32F2F, 0xFFEF5350},
    {"warning", 0xFFF57C00, 0xFFFFA726},
    {"success", 0xFF2E7D32, 0xFF66BB6A},
    // A notice across the window (the connection banner) and its text.
    {"warning_container", 0xFFFFF1DC, 0xFF3A2B14},
    {"on_warning_container", 0xFF4A2800, 0xFFFFE2B8},
    {"separator", 0xFFE2E6EB, 0xFF2C323B},
    {"input", 0xFFFFFFFF, 0xFF1B1F25},
    {"hover", 0xFFE9EEF4, 0xFF2B313A},
    {"disabled", 0xFFA3AAB3, 0xFF5B636E},
    {"overlay", 0x3C000000, 0x3C000000},
};

// Holds a ThemeVariant as int. It starts as Light, so CurrentTheme has an answer before the first
// ApplyTheme.
std::atomic<int> gVariant{static_cast<int>(ThemeVariant::Light)};

// The two themes are built on first use and never replaced, so a returned reference stays valid.
// It also stays with its variant: one kept across ApplyTheme still gives the old colours, so ask
// CurrentTheme again instead.
const Theme& themeFor(ThemeVariant v) {
  static const Theme light(ThemeVariant::Light);
  static const Theme dark(ThemeVariant::Dark);
  return v == ThemeVariant::Dark ? dark : light;
}

}  // namespace

// Searches the table from the top; the first entry with the exact name wins. fromRgba keeps the
// alpha byte, which "overlay" needs.
QColor Theme::Color(std::string_view name) const {
  for (const auto& c : kColors)
    if (c.name == name) return QColor::fromRgba(variant_ == ThemeVariant::Dark ? c.dark : c.light);
  // The recursion ends after one step because the table has "foreground". Removing or renaming
  // that entry would make an unknown name recurse without end.
  return Color("foreground");
}

bool Theme::IsLightBackground(const QColor& bg) {
  // 16-bit channel premultiplied by alpha, compared with half scale.
  const QRgba64 c = bg.rgba64().premultiplied();
  // The light background's red 0xF3 widens to 0xF3F3 and counts as light; the dark one's 0x15
  // gives 0x1515, dark. Alpha pulls the value down: white at alpha 127 becomes 0x7F7F, just under
  // the limit, so it counts as dark.
  return c.red() >= 0x8000;
}

QPalette Theme::Palette() const {
  QPalette p;
  const QColor bg = Color("background"), fg = Color("foreground"), button = Color("button");
  const QColor placeholder = Color("placeholder"), primary = Color("primary"), disabled = Color("disabled");
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, Color("input"));
  p.setColor(QPalette::AlternateBase, Color("hover"));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::PlaceholderText, placeholder);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, fg);
  p.setColor(QPalette::BrightText, Color("error"));
  p.setColor(QPalette::Highlight, primary);
  p.setColor(QPalette::HighlightedText, Color("on_primary"));
  p.setColor(QPalette::Link, primary);
  p.setColor(QPalette::ToolTipBase, button);
  p.setColor(QPalette::ToolTipText, fg);
  p.setColor(QPalette::Mid, Color("shadow"));
  p.setColor(QPalette::Dark, Color("shadow"));
  p.setColor(QPalette::Light, button);
  // setColor without a group writes the active, inactive and disabled groups alike, so these
  // overrides must come after the calls above or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

// Rules are matched by dynamic property or object name, so a widget opts in by setting those.
// Colours go in as "#rrggbb", which drops alpha: use only opaque entries here. The transparent 2px
// borders reserve the room of the focus ring, so that gaining focus changes a colour and does not
// shift the content.
QString Theme::StyleSheet() const {
  struct Importance {
    const char* name;
    QColor fill;
    QColor text;
  };
  const Importance kinds[] = {
      {"high", Color("primary"), Color("on_primary")},
      {"warning", Color("warning"), QColor(Qt::white)},
      {"success", Color("success"), QColor(Qt::white)},
      {"danger", Color("error"), QColor(Qt::white)},
  };
  QString css;
  for (const auto& k : kinds) {
    // One block for each filled kind. The arguments are numbered by position: %1 is the kind and
    // appears in all three selectors, %4 is the fill made 12% brighter for hover, %5 and %6 are
    // the disabled look shared by the kinds.
    css += QStringLiteral(
               "QPushButton[importance=\"%1\"] { background-color: %2; color: %3; border: none;"
               " border-radius: 6px; padding: 7px 14px; font-weight: 600; }"
               "QPushButton[importance=\"%1\"]:hover { background-color: %4; }"
               "QPushButton[importance=\"%1\"]:disabled { background-color: %5; color: %6; }")
               .arg(QString::fromLatin1(k.name), k.fill.name(), k.text.name(), k.fill.lighter(112).name(),
                    Color("hover").name(), Color("disabled").name());
  }
  css += QStringLiteral(
             "QPushButton[importance=\"low\"] { background: transparent; color: %1; border: none;"
             " padding: 7px 10px; }"
             "QPushButton[importance=\"low\"]:hover { background-color: %2; border-radius: 6px; }")
             .arg(Color("foreground").name(), Color("hover").name());
  // A result text that takes the keyboard focus (a connection test's)
  // shows that it has it, as buttons do.
  css += QStringLiteral("QLabel[focusRing=\"true\"] { border: 2px solid transparent; border-radius: 4px; }"
                        "QLabel[focusRing=\"true\"]:focus { border-color: %1; }")
             .arg(Color("primary").name());
  // A room in the list of rooms: a card like the devices', a ring when it
  // has the keyboard.
  css += QStringLiteral("QPushButton#roomCard { background-color: %1; border: 2px solid transparent;"
                        " border-radius: 12px; }"
                        "QPushButton#roomCard:hover { background-color: %2; }"
                        "QPushButton#roomCard:focus { border-color: %3; }"
                        "QLabel#roomCount { color: %4; }")
             .arg(Color("button").name(), Color("hover").name(), Color("primary").name(), Color("placeholder").name());
  // A warning in a form: what a setting risks, in the warning colours.
  css += QStringLiteral("QLabel[tone=\"warning\"] { background-color: %1; color: %2; border-radius: 6px;"
                        " padding: 6px 8px; }")
             .arg(Color("warning_container").name(), Color("on_warning_container").name());
  return css;
}

const Theme& CurrentTheme() { return themeFor(static_cast<ThemeVariant>(gVariant.load())); }

namespace {
std::optional<ThemeVariant>& desktopPreference() {
  static std::optional<ThemeVariant> preference;
  return preference;
}
}  // namespace

// Only stores the value; nothing is redrawn until ApplyTheme runs again with a name that follows
// the system.
void SetDesktopPreference(std::optional<ThemeVariant> preference) { desktopPreference() = preference; }

ThemeVariant SystemVariant() {
  if (desktopPreference()) return *desktopPreference();
  // The platform's own palette, not the one this program installed.
  const QPalette system = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
  return Theme::IsLightBackground(system.color(QPalette::Window)) ? ThemeVariant::Light : ThemeVariant::Dark;
}

// The comparison is exact, so "Dark" with a capital follows the system like any unknown name.
ThemeVariant VariantForName(std::string_view name) {
  if (name == "dark") return ThemeVariant::Dark;
  if (name == "light") return ThemeVariant::Light;
  return SystemVariant();
}

namespace {
// A static inside a function exists as soon as it is first asked for, so registration works even
// from another file's static initialisers.
std::vector<std::function<void()>>& themeListeners() {
  static std::vector<std::function<void()>> listeners;
  return listeners;
}
}  // namespace

namespace {

// Check boxes and radio buttons drawn in the theme's colours: the toolkit's
// own indicators take their outline from the window colour, which vanishes
// on a dark background.
class IndicatorStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  // Takes over just the two indicators; every other element goes on to the wrapped style. Colours
  // are looked up at each paint, so a repaint is enough after a theme change.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorRadioButton && element != PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const Theme& t = CurrentTheme();
    const bool enabled = option->state & State_Enabled;
    // A partly checked box counts as on here: it gets the accent fill, and the mark drawn later
    // tells it from a checked one.
    const bool on = option->state & (State_On | State_NoChange);
    const QColor accent = enabled ? t.Color("primary") : t.Color("disabled");
    const QColor border = on ? accent : enabled ? t.Color("placeholder") : t.Color("disabled");
    // The largest centred square, less one unit on each side for the outline, whose 1.5 wide pen
    // reaches 0.75 beyond the box. A 20 by 16 rectangle gives side 14, offset by 3 across and 1
    // down.
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2.0;
    const QRectF box(option->rect.x() + (option->rect.width() - side) / 2.0,
                     option->rect.y() + (option->rect.height() - side) / 2.0, side, side);
    // The caller goes on using this painter, so pen, brush and render hint are put back by the
    // restore at the end; an early return in between would leak them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(border, 1.5));
    if (element == PE_IndicatorRadioButton) {
      painter->setBrush(t.Color("input"));
      painter->drawEllipse(box);
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        // With side 16 the inset is 4.32, leaving a dot 7.36 wide.
        const qreal inset = side * 0.27;
        painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
      }
    } else {
      painter->setBrush(on ? accent : t.Color("input"));
      painter->drawRoundedRect(box, 3, 3);
      if (option->state & State_On) {
        QPainterPath check;
        // The tick's corners are fractions of the side, so it scales with the box. For side 16,
        // measured from the box's corner: (3.52, 8.32), (6.72, 11.52), (12.48, 4.8).
        check.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
        check.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
        check.lineTo(box.left() + side * 0.78, box.top() + side * 0.30);
        painter->setPen(QPen(t.Color("on_primary"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(check);
      } else if (option->state & State_NoChange) {
        // Partly checked: a level dash over the middle half, from 4 to 12 for side 16.
        painter->setPen(QPen(t.Color("on_primary"), 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(box.left() + side * 0.25, box.center().y()),
                          QPointF(box.right() - side * 0.25, box.center().y()));
      }
    }
    painter->restore();
  }
};

}  // namespace

void ApplyTheme(QApplication* app, std::string_view name) {
  const ThemeVariant v = VariantForName(name);
  // Stored before anything is installed: the repaints and listeners that follow read CurrentTheme
  // and would otherwise get the old colours.
  gVariant.store(static_cast<int>(v));
  const Theme& theme = themeFor(v);
  // Without an application the variant still changes and the listeners still run; only the
  // toolkit's part is skipped.
  if (app != nullptr) {
    // Installed once, around whatever style the platform chose.
    if (!dynamic_cast<IndicatorStyle*>(QApplication::style()))
      QApplication::setStyle(new IndicatorStyle(QStyleFactory::create(QApplication::style()->name())));
    QApplication::setPalette(theme.Palette());
    app->setStyleSheet(theme.StyleSheet());
  }
  // Runs in order of registration, also when the variant came out the same as before. A listener
  // must not call AddThemeListener: growing the vector would invalidate this loop. An empty
  // function would throw here.
  for (const auto& listener : themeListeners()) listener();
}

void AddThemeListener(std::function<void()> listener) { themeListeners().push_back(std::move(listener)); }

}  // namespace nidora::style
