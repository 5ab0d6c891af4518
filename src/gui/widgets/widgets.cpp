#include "widgets/widgets.h"

#include <QVBoxLayout>

#include <QAbstractButton>
#include <QAccessible>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <map>
#include <memory>
#include <vector>

#include "backend/provider.h"
#include "backend/manager.h"
#include "net/transport.h"
#include "i18n/i18n.h"
#include "style/theme.h"

namespace nidora::widgets {

namespace {

// A theme callback and the object it depends on. The QPointer turns null when the owner dies,
// which marks the entry for removal at the next theme change or registration.
struct Follower {
  QPointer<QObject> owner;
  std::function<void()> fn;
};

// UI thread only, like the theme.
std::vector<Follower>& followers() {
  static std::vector<Follower> list;
  return list;
}

void tellFollowers() {
  auto& list = followers();
  std::erase_if(list, [](const Follower& f) { return f.owner.isNull(); });
  // A follower may add followers (a card made while the grid redraws).
  const std::vector<Follower> now = list;
  // The owner is checked again just before its call, because an earlier callback in this round may
  // have destroyed it.
  for (const Follower& f : now)
    if (!f.owner.isNull()) f.fn();
}

// An event filter that swallows the events it picks: returning true keeps them from the watched
// object. It is a child of that object and is deleted with it.
class EventHook : public QObject {
 public:
  EventHook(QObject* watched, std::function<bool(const QEvent*)> picks, std::function<void()> fn)
      : QObject(watched), picks_(std::move(picks)), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (picks_(event)) {
      fn_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(const QEvent*)> picks_;
  std::function<void()> fn_;
};

}  // namespace

void OnEvent(QObject* watched, std::function<bool(const QEvent*)> picks, std::function<void()> fn) {
  watched->installEventFilter(new EventHook(watched, std::move(picks), std::move(fn)));
}

QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QString shown;
  shown.reserve(text.size() + 8);
  for (const QChar c : text) {
    shown += c;
    if (c == u'<' || c == u'&') shown += QChar(0x2060);  // word joiner: nothing drawn, nothing said
  }
  return shown;
}

QString PlainActionText(const QString& text) {
  QString shown = text;
  shown.replace(u'&', QStringLiteral("&&"));
  return shown;
}

QString PlainWindowTitle(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return shown;
}

std::pair<QWidget*, QLabel*> NewPageMessage(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* center = new QVBoxLayout(box);
  auto* label = new QLabel(box);
  label->setObjectName(QStringLiteral("statusLabel"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  center->addStretch();
  center->addWidget(label);
  center->addStretch();
  return {box, label};
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setToolTip(PlainToolTip(text));
  setAccessibleName(text);
}

QString ElidedLabel::Shown() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  // Any width down to the ellipsis itself.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

// Draws the shortened string through the style instead of QLabel's own painting, so text() keeps
// the whole string.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), Shown(),
                        foregroundRole());
}

namespace {

// Emoji and the pictographs used as such: the symbol and dingbat blocks and
// the emoji planes; the selectors and joiners that go with them.
bool isPictograph(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2300 && c <= 0x23FF) || c == 0x2139;
}
bool isEmojiGlue(char32_t c) { return c == 0xFE0F || c == 0xFE0E || c == 0x200D || c == 0x20E3; }

// The marks that stand for a reading, by the catalogue key of their word.
const char* wordKeyOf(char32_t c) {
  switch (c) {
    case 0x1F4A7:  // droplet: humidity
      return "a11y.humidity";
    default:
      return nullptr;
  }
}

}  // namespace

QString SpokenText(const QString& shown) {
  const std::u32string in = shown.toStdU32String();
  std::u32string out;
  out.reserve(in.size());
  bool changed = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (!isPictograph(c) && !isEmojiGlue(c)) {
      out.push_back(c);
      continue;
    }
    changed = true;
    if (const char* key = isPictograph(c) ? wordKeyOf(c) : nullptr) {
      if (!out.empty() && out.back() != U' ' && out.back() != U'\n') out.push_back(U' ');
      out += QString::fromStdString(i18n::T(key)).toStdU32String();
      out.push_back(U' ');
    }
    // The spaces that set the mark apart go with it.
    while (i + 1 < in.size() && (in[i + 1] == U' ' || isEmojiGlue(in[i + 1]))) ++i;
  }
  if (!changed) return shown;
  return QString::fromStdU32String(out).trimmed();
}

void SpeakInWords(QWidget* w, const QString& shown) {
  const QString spoken = SpokenText(shown);
  w->setAccessibleName(spoken == shown ? QString() : spoken);
}

void ShowStatus(QLabel* label, const QString& text) {
  label->setText(text);
  SpeakInWords(label, text);
  QAccessibleEvent changed(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void FollowTheme(QObject* owner, std::function<void()> fn) {
  // The comma expression makes the registration part of the static's initialiser, so it happens
  // once, on the first call, however many followers come later.
  static const bool listening = (style::AddThemeListener(&tellFollowers), true);
  (void)listening;
  auto& list = followers();
  std::erase_if(list, [](const Follower& f) { return f.owner.isNull(); });
  list.push_back({owner, std::move(fn)});
}

void SetThemedIcon(QAbstractButton* button, std::function<QIcon()> make) {
  // The latest maker of each button is the one used (UI thread only).
  static std::map<const QAbstractButton*, std::function<QIcon()>> makers;
  button->setIcon(make());
  // Has to be read before the next line, which inserts the button and would make it look known.
  const bool known = makers.contains(button);
  makers[button] = std::move(make);
  if (known) return;
  // Makers are keyed by address. If a dead button's entry stayed, a new button at the same address
  // would count as known and would not be hooked to the theme.
  QObject::connect(button, &QObject::destroyed, [button] { makers.erase(button); });
  FollowTheme(button, [button] {
    if (auto it = makers.find(button); it != makers.end()) button->setIcon(it->second());
  });
}

QFrame* HorizontalSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("separator").name()));
  return line;
}

QDialog* AskSecret(QWidget* window, const SecretPrompt& prompt,
                   std::function<void(std::optional<std::string>)> answer) {
  if (!window) {
    answer(std::nullopt);
    return nullptr;
  }
  auto* dialog = new QInputDialog(window);
  dialog->setObjectName(QString::fromLatin1(prompt.objectName));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(PlainWindowTitle(QString::fromStdString(prompt.title)));
  dialog->setLabelText(QString::fromStdString(prompt.label));
  // The prompt quotes names chosen on the server: shown as they are, never
  // read as markup.
  for (auto* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (prompt.hidden) dialog->setTextEchoMode(QLineEdit::Password);
  Qt::InputMethodHints hints = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
  if (prompt.digitsOnly) hints |= Qt::ImhDigitsOnly;
  dialog->setInputMethodHints(hints);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [answer, answered](const QString& text) {
    *answered = true;
    answer(text.toStdString());
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, answered](int) {
    if (!*answered) answer(std::nullopt);
  });
  dialog->open();
  return dialog;
}

// Tests the refusals in order and the first match decides. The empty result leaves the wording of
// other errors to the caller.
std::string RefusalReason(const base::Error& error) {
  if (error.Is(backend::kOffline)) return i18n::T("command.offline");
  if (error.Is(backend::kSignedOut)) return i18n::T("command.signed_out");
  if (error.Is(backend::kNotAllowed)) return i18n::T("command.not_allowed");
  if (error.Is(backend::kServerChanged)) return i18n::T("command.server_changed");
  return {};
}

std::string FailureText(const base::Error& error) {
  if (std::string reason = RefusalReason(error); !reason.empty()) return reason;
  const char* key = error.Is(backend::kWrongCode)     ? "failure.wrong_code"
                    : error.Is(backend::kRefused)     ? "failure.refused"
                    : error.Is(backend::kHttpError)   ? "failure.http"
                    : error.Is(net::kTimedOut)        ? "failure.timed_out"
                    : error.Is(net::kNoAnswer)        ? "failure.no_answer"
                    : error.Is(net::kCertificate) || error.Is(net::kCertificateChanged) || error.Is(net::kTLSFailed)
                        ? "failure.secure"
                        : "failure.unknown";
  return i18n::Tf(key, error.Message());
}

}  // namespace nidora::widgets
