#pragma once

#include <functional>
#include <utility>
#include <optional>
#include <string>

#include "base/error.h"

#include <QLabel>

class QAbstractButton;
class QEvent;
class QObject;
class QFrame;
class QDialog;
class QIcon;
class QWidget;

namespace nidora::widgets {

// Calls `fn` for each event of `watched` that `picks` chooses, in place of
// the widget's own handling, for as long as `watched` lives.
void OnEvent(QObject* watched, std::function<bool(const QEvent*)> picks, std::function<void()> fn);

// Calls `fn` after every change of theme, for as long as `owner` lives (UI
// thread).
void FollowTheme(QObject* owner, std::function<void()> fn);

// Gives `button` the icon `make` returns, now and again after every change of
// theme, for as long as the button lives: `make` reads the theme's colours
// each time it runs. A second call for the same button replaces the first.
void SetThemedIcon(QAbstractButton* button, std::function<QIcon()> make);

// Texts that come from a server (names, descriptions, log lines, errors that
// quote it) are shown as they are, wherever they go: labels take them as
// plain text (Qt::PlainText), and these give the other places a text that
// shows them literally.
//
// A tooltip: Qt reads a tooltip whose first line looks like markup as rich
// text (a room named "<img src=x width=60000 height=60000>" had its picture
// laid out on every hover). In such a text an invisible word joiner follows
// each "<" and "&", so that no tag or entity is left in it; other texts come
// back as they are. Plain either way, it also suits a tray's tooltip, which
// the desktop may show as plain text.
QString PlainToolTip(const QString& text);
// A menu entry's or a button's text: a single "&" marks the mnemonic letter.
QString PlainActionText(const QString& text);
// A window title: "[*]" marks unsaved changes and is not shown.
QString PlainWindowTitle(const QString& text);

// A one-line label that, narrower than its text, shows it cut with "…" at
// the end instead of clipping it mid-character. The whole text stays its
// text, its tooltip and what screen readers read.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  // What is drawn at the label's present width.
  QString Shown() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A box that says one thing in the middle of a page in place of its cards
// ("Loading…", why there are none): the box, and its label (object name
// "statusLabel", plain text: such texts may quote a server).
std::pair<QWidget*, QLabel*> NewPageMessage(QWidget* parent);

// Shows `text` in a status label (a test's result, "Saved", a page's
// message) and tells screen readers that it changed: the label is read by
// its text, which must not be hidden behind a fixed accessible name.
void ShowStatus(QLabel* label, const QString& text);

// What screen readers say of a text that shows emoji: the emoji stay on
// screen, the spoken text carries words. A mark that stands for a reading
// is said as its word ("💧48%": "humidity 48%"); others, which only adorn
// the text ("📖  User Manual", "❌ …"), are left out with the spaces after
// them. A text without emoji comes back as it is.
QString SpokenText(const QString& shown);
// Gives `w` the spoken form of `shown` (the text it shows) as its accessible
// name when the two differ; else no fixed name, so `w` is read by its text.
void SpeakInWords(QWidget* w, const QString& shown);

// A thin horizontal line in the theme's separator colour.
QFrame* HorizontalSeparator(QWidget* parent);

// A short secret asked over `window` (a device passcode, an authenticator
// code): the dialog deletes itself; `answer` gets the text as typed, or
// nothing when the dialog was closed without it.
struct SecretPrompt {
  const char* objectName;
  std::string title;
  std::string label;
  bool hidden = true;       // shown as dots
  bool digitsOnly = false;  // a numeric keyboard on phones
};
QDialog* AskSecret(QWidget* window, const SecretPrompt& prompt,
                   std::function<void(std::optional<std::string>)> answer);

// Why the server did not carry out a command, in the user's words, when it
// is one of the refusals that tell what to do (the server offline, the
// sign-in refused, the user's rights); empty otherwise.
std::string RefusalReason(const base::Error& error);
// A failure as a window tells it, in the interface language: what happened
// and what to do, then the server's or the provider's own text as detail.
std::string FailureText(const base::Error& error);

}  // namespace nidora::widgets
