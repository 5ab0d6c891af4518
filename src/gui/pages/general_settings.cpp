/*
 * Builds the general settings tab and keeps a working copy of each setting in members, apart from
 * the stored configuration. build() fills those members from the store and then creates widgets
 * whose handlers write back to them and call markUnsaved(). Save() copies the members into a store
 * update run as a task, and generalSaved() takes the result back to the status line, the button
 * and the registered callbacks. CheckNow() follows the same pattern for an update check, with its
 * own status label. The desktop part bypasses Save(): SetDesktopOptions() needs build() to have
 * run, and its boxes call their setters directly.
 */
#include "pages/general_settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/printf.h"
#include "i18n/i18n.h"
#include "pages/settings_parts.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::pages {

namespace config = backend::config;
using base::Context;
using settings::BoldLabel;
using settings::PlainLabel;
using settings::T;
using settings::Tf;
using settings::ThemedButton;

namespace {

// How long hideLater() leaves a passing message on screen.
constexpr auto kStatusClearDelay = std::chrono::seconds(2);
// Upper limit for one manual update check, during which the button stays disabled.
constexpr auto kCheckTimeout = std::chrono::seconds(10);

// Adds one radio button per option to the box and reports the value of the one that gets selected.
// Each option's index is its button id, which is how the handler finds the value again. With the
// values system, light, dark and current "light", button 1 starts checked; with a current value
// that is in none of the options, button 0 does.
QButtonGroup* radioGroup(QVBoxLayout* box, const std::vector<std::pair<QString, std::string>>& options,
                         const std::string& current, std::function<void(const std::string&)> changed) {
  // The group is not a widget in the layout, so it needs a parent of its own to be deleted with
  // the page.
  auto* group = new QButtonGroup(box->parentWidget());
  bool any = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    auto* radio = new QRadioButton(options[i].first);
    radio->setProperty("value", QString::fromStdString(options[i].second));
    group->addButton(radio, static_cast<int>(i));
    box->addWidget(radio);
    if (options[i].second == current) {
      radio->setChecked(true);
      any = true;
    }
  }
  // This check, like the one in the loop, comes before the connect below, so choosing the initial
  // button does not call the callback and the caller's working value stays as it was.
  if (!any && !options.empty()) group->button(0)->setChecked(true);
  // The options are copied into the handler because the caller's list may be a temporary that is
  // gone by the time a button is clicked.
  QObject::connect(group, &QButtonGroup::idToggled, group, [options, changed = std::move(changed)](int id, bool on) {
    // Switching buttons emits the signal twice, once for the button going off and once for the one
    // going on; only the second carries the new choice.
    if (on && id >= 0 && static_cast<std::size_t>(id) < options.size()) changed(options[static_cast<std::size_t>(id)].second);
  });
  return group;
}

}  // namespace

// The store is kept by reference, and the save tasks hold a pointer to it as well, so it has to
// outlive both this widget and those tasks.
GeneralSettings::GeneralSettings(config::ConfigStore& store, QWidget* window) : store_(store), window_(window) {
  build();
}

GeneralSettings::~GeneralSettings() = default;

// Runs once, from the constructor. Initial values are put into the widgets before their signals
// are connected, so loading the settings neither marks them as changed nor calls the callbacks.
void GeneralSettings::build() {
  const config::AppConfig cfg = store_.Current();
  interval_ = static_cast<int>(cfg.GetRefreshInterval());
  language_ = cfg.GetLanguage();
  theme_ = cfg.GetTheme();
  // An empty card size in the configuration counts as "normal", so that a radio button matches it.
  cardSize_ = cfg.CardSize.empty() ? "normal" : cfg.CardSize;
  // The configuration answers with a bool, while the radio buttons work with strings;
  // generalSaved() turns the string back into a bool by comparing it with "interface".
  stateWords_ = cfg.StateWordsInInterfaceLanguage() ? "interface" : "italian";
  updateCheckOn_ = cfg.IsUpdateCheckEnabled();
  // While this is set markUnsaved() does nothing, so the save button can't be highlighted by the
  // construction itself.
  building_ = true;

  QWidget* outer = this;
  outer->setObjectName(QStringLiteral("generalSection"));
  auto* v = new QVBoxLayout(outer);
  v->setContentsMargins(12, 12, 12, 12);
  auto* top = new QHBoxLayout();
  auto* body = PlainLabel(T("settings.general.body"));
  body->setWordWrap(true);
  top->addWidget(body, 1);
  generalSave_ = ThemedButton("save", "foreground", T("settings.general.save"));
  generalSave_->setObjectName(QStringLiteral("generalSave"));
  // The button is the context object, so the connection ends when the button is destroyed.
  QObject::connect(generalSave_, &QPushButton::clicked, generalSave_, [this] { Save(); });
  top->addWidget(generalSave_);
  v->addLayout(top);
  saveStatus_ = PlainLabel();
  saveStatus_->setObjectName(QStringLiteral("saveStatus"));
  saveStatus_->setWordWrap(true);
  saveStatus_->hide();
  v->addWidget(saveStatus_);
  v->addWidget(widgets::HorizontalSeparator(outer));

  // Only the settings scroll; the save button and its status sit above this area and stay in view.
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scrolled part lies on the tab page like the rest of it.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget();
  auto* box = new QVBoxLayout(inner);

  intervalLabel_ = PlainLabel();
  intervalLabel_->setObjectName(QStringLiteral("intervalLabel"));
  intervalLabel_->setWordWrap(true);
  // Captures only this, so the copy held by the slider's handler stays valid after build() has
  // returned.
  auto showInterval = [this] {
    intervalLabel_->setText(QString::fromStdString(
        base::Sprintf("%s: %d s", i18n::T("settings.general.refresh_interval"), interval_)));
  };
  showInterval();
  box->addWidget(intervalLabel_);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName(QStringLiteral("intervalSlider"));
  slider_->setRange(1, 60);
  slider_->setSingleStep(1);
  slider_->setPageStep(5);
  slider_->setAccessibleName(T("settings.general.refresh_interval"));
  // The slider accepts 1 to 60 seconds, so a stored value of 90 puts the handle at 60. The connect
  // comes afterwards, so placing the handle does not run the handler.
  slider_->setValue(std::clamp(interval_, 1, 60));
  intervalLabel_->setBuddy(slider_);
  // Every movement updates the label and reaches the refresh callback at once; Save() is only
  // needed to keep the value in the configuration.
  QObject::connect(slider_, &QSlider::valueChanged, slider_, [this, showInterval](int value) {
    interval_ = value;
    showInterval();
    markUnsaved();
    if (onRefreshIntervalChanged_) onRefreshIntervalChanged_(interval_);
  });
  box->addWidget(slider_);

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(BoldLabel(T("settings.general.language")));
  std::vector<std::pair<QString, std::string>> languages;
  for (const auto& l : i18n::Available()) languages.emplace_back(QString::fromStdString(l.Label), l.Code);
  // Unlike the theme and the card size, a new language is only noted here. Its callback waits for
  // a successful save.
  radioGroup(box, languages, language_, [this](const std::string& code) {
    language_ = code;
    markUnsaved();
  })->setObjectName(QStringLiteral("languageGroup"));
  auto* wordsTitle = PlainLabel(T("settings.general.state_words"));
  box->addWidget(wordsTitle);
  auto* wordsHint = PlainLabel(T("settings.general.state_words.hint"));
  wordsHint->setWordWrap(true);
  box->addWidget(wordsHint);
  QButtonGroup* words = radioGroup(box,
                                   {{T("settings.general.state_words.italian"), "italian"},
                                    {T("settings.general.state_words.interface"), "interface"}},
                                   stateWords_, [this](const std::string& choice) {
                                     stateWords_ = choice;
                                     markUnsaved();
                                   });
  words->setObjectName(QStringLiteral("stateWordsGroup"));
  // The hint is a separate label, so its text is also attached to each button for screen readers
  // that read only the focused control.
  for (QAbstractButton* radio : words->buttons()) radio->setAccessibleDescription(wordsHint->text());

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(BoldLabel(T("settings.general.theme")));
  radioGroup(box,
             {{T("settings.general.theme.system"), "system"},
              {T("settings.general.theme.light"), "light"},
              {T("settings.general.theme.dark"), "dark"}},
             theme_,
             [this](const std::string& theme) {
               theme_ = theme;
               markUnsaved();
               // Gives an immediate preview, before the value is stored; generalSaved() sends the
               // theme again once it has been written.
               if (onThemeChanged_) onThemeChanged_(theme_);
             })
      ->setObjectName(QStringLiteral("themeGroup"));

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(BoldLabel(T("settings.general.cardsize")));
  auto* sizeHint = PlainLabel(T("settings.general.cardsize.hint"));
  sizeHint->setWordWrap(true);
  box->addWidget(sizeHint);
  radioGroup(box, {{T("settings.general.cardsize.normal"), "normal"}, {T("settings.general.cardsize.large"), "large"}},
             cardSize_,
             [this](const std::string& size) {
               cardSize_ = size;
               markUnsaved();
               if (onCardSizeChanged_) onCardSizeChanged_(cardSize_);
             })
      ->setObjectName(QStringLiteral("cardSizeGroup"));

  box->addWidget(widgets::HorizontalSeparator(inner));
  box->addWidget(BoldLabel(T("settings.general.updates")));
  auto* updateHint = PlainLabel(T("settings.general.update_check.hint"));
  updateHint->setWordWrap(true);
  box->addWidget(updateHint);
  auto* updateRow = new QHBoxLayout();
  updateCheck_ = new QCheckBox(T("settings.general.update_check"));
  updateCheck_->setObjectName(QStringLiteral("updateCheck"));
  updateCheck_->setChecked(updateCheckOn_);
  QObject::connect(updateCheck_, &QCheckBox::toggled, updateCheck_, [this](bool on) {
    updateCheckOn_ = on;
    markUnsaved();
  });
  updateRow->addWidget(updateCheck_, 1);
  checkNow_ = ThemedButton("refresh", "foreground", T("settings.general.update_check.now"));
  checkNow_->setObjectName(QStringLiteral("checkNow"));
  QObject::connect(checkNow_, &QPushButton::clicked, checkNow_, [this] { CheckNow(); });
  updateRow->addWidget(checkNow_);
  box->addLayout(updateRow);
  updateStatus_ = PlainLabel();
  updateStatus_->setObjectName(QStringLiteral("updateStatus"));
  updateStatus_->setWordWrap(true);
  updateStatus_->hide();
  box->addWidget(updateStatus_);
  // Takes up the spare height so the settings stay at the top. It must remain the last item of
  // this layout, because SetDesktopOptions() inserts just before the last one.
  box->addStretch();
  generalBox_ = box;

  scroll->setWidget(inner);
  inner->setAutoFillBackground(false);  // setWidget turned it on
  v->addWidget(scroll, 1);
  // From here on a change made through the widgets counts as unsaved.
  building_ = false;
}

// Adds the desktop settings once: a second call returns early because the tray box already exists,
// so later options are ignored. The callbacks are copied into the handlers, so the options need
// not live on after the call.
void GeneralSettings::SetDesktopOptions(DesktopOptions options) {
  if (!generalBox_ || closeToTray_) return;
  QWidget* inner = generalBox_->parentWidget();
  auto* part = new QWidget(inner);
  auto* box = new QVBoxLayout(part);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(widgets::HorizontalSeparator(part));
  box->addWidget(BoldLabel(T("settings.desktop")));
  closeToTray_ = new settings::WrappingCheckBox(T("settings.desktop.close_to_tray"), part);
  closeToTray_->setObjectName(QStringLiteral("closeToTray"));
  // Without a tray the box is shown unticked and disabled, whatever the option says. As the
  // handler is connected further down, this does not call the setter and the caller's own value is
  // left alone.
  closeToTray_->setChecked(options.trayAvailable && options.closeToTray);
  closeToTray_->setEnabled(options.trayAvailable);
  box->addWidget(closeToTray_);
  if (!options.trayAvailable) {
    auto* none = PlainLabel(T("settings.desktop.no_tray"));
    none->setWordWrap(true);
    // The disabled box also carries the reason as its accessible description, since the visible
    // explanation is a label of its own.
    closeToTray_->setAccessibleDescription(none->text());
    box->addWidget(none);
  }
  startAtLogin_ = new settings::WrappingCheckBox(T("settings.desktop.autostart"), part);
  startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
  startAtLogin_->setChecked(options.startAtLogin);
  box->addWidget(startAtLogin_);
  auto* hint = PlainLabel(T("settings.desktop.autostart.hint"));
  hint->setWordWrap(true);
  startAtLogin_->setAccessibleDescription(hint->text());
  box->addWidget(hint);
  desktopStatus_ = PlainLabel();
  desktopStatus_->setObjectName(QStringLiteral("desktopStatus"));
  desktopStatus_->setWordWrap(true);
  desktopStatus_->hide();
  box->addWidget(desktopStatus_);
  QObject::connect(closeToTray_, &QCheckBox::toggled, closeToTray_, [set = options.setCloseToTray](bool on) {
    if (set) set(on);
  });
  // Unlike the tray setter, this one can fail, so its result decides whether the new tick stands.
  QObject::connect(startAtLogin_, &QCheckBox::toggled, startAtLogin_, [this, set = options.setStartAtLogin](bool on) {
    if (!set) return;
    if (auto r = set(on); !r) {
      // Nothing changed on disk: the box says so too.
      const QSignalBlocker quiet(startAtLogin_);
      // Puts back the state from before the click. With signals unblocked, this would enter the
      // same handler again and call the setter with the opposite value.
      startAtLogin_->setChecked(!on);
      desktopStatus_->setText(QString::fromStdString(i18n::Tf("settings.desktop.autostart.failed", r.error().Message())));
      desktopStatus_->show();
      return;
    }
    // A success also removes the message left by an earlier failed attempt.
    desktopStatus_->hide();
  });
  // Above the stretch that keeps the rest at the top.
  generalBox_->insertWidget(generalBox_->count() - 1, part);
}

// Sets the property that style rules can select on. Qt does not re-evaluate a style sheet when a
// dynamic property changes, so the button is unpolished and polished again; without that it would
// keep its old look.
void GeneralSettings::setImportance(QPushButton* button, const char* importance) {
  button->setProperty("importance", QString::fromLatin1(importance));
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->update();
}

// Called by the handlers of the settings that Save() writes. It does not compare with the stored
// values, so going back to the old choice still leaves the page unsaved.
void GeneralSettings::markUnsaved() {
  if (building_) return;
  unsaved_ = true;
  setImportance(generalSave_, "warning");
}

// Clears a passing message after the delay, but only if the label still shows the text it had at
// the time of the call. If "saved" is replaced by an error within two seconds, the error stays.
void GeneralSettings::hideLater(QLabel* label) {
  QPointer<QLabel> guard(label);
  const QString shown = label->text();
  // With the label as context, the timer's call is dropped if the label is destroyed first.
  QTimer::singleShot(kStatusClearDelay, label, [guard, shown] {
    // A newer message stays.
    if (guard && guard->text() == shown) {
      guard->clear();
      guard->hide();
    }
  });
}

// Writes all the working values in one store update and hands the outcome to generalSaved(). The
// button is disabled until then, so a second click can't queue another save.
void GeneralSettings::Save() {
  const config::AppConfig before = store_.Current();
  // Has to be worked out before the update, because afterwards the store holds the new language
  // and the two would be equal. With "it" stored and "en" chosen this is true.
  const bool languageChanged = language_ != before.GetLanguage();
  generalSave_->setEnabled(false);
  saveStatus_->show();
  widgets::ShowStatus(saveStatus_, T("settings.general.saving"));
  // The file is written with an fsync, away from the UI thread.
  tasks::RunInOrderThen(
      generalSave_,
      [store = &store_, interval = interval_, theme = theme_, language = language_, cardSize = cardSize_,
       stateWords = stateWords_, updateCheckOn = updateCheckOn_] {
        // The closure uses copies of the working values, so the task does not touch members that
        // the interface may change meanwhile.
        return store->Update([&](config::AppConfig& c) {
          // Read before the flag is overwritten below, otherwise a change could not be detected.
          const bool flagBefore = c.IsUpdateCheckEnabled();
          c.RefreshIntervalSec = interval;
          c.Theme = theme;
          c.Language = language;
          c.CardSize = cardSize;
          c.StateWords = stateWords;
          c.SetUpdateCheckEnabled(updateCheckOn);
          // Turned on or off: the next start checks again, even the same day.
          if (updateCheckOn != flagBefore) c.ResetUpdateCheckDate();
        });
      },
      [this, languageChanged](const base::Result<void>& saved) { generalSaved(saved, languageChanged); });
}

// Finishes a save. On failure it returns before the unsaved flag and the button's highlight are
// reset, so the button is enabled for another try and the error stays on screen. On success it
// resets both, calls the callbacks and lets the message disappear later.
void GeneralSettings::generalSaved(const base::Result<void>& saved, bool languageChanged) {
  generalSave_->setEnabled(true);
  saveStatus_->show();
  if (!saved) {
    base::Diag("ERRORE salvataggio impostazioni: " + saved.error().Message());
    widgets::ShowStatus(saveStatus_, QStringLiteral("❌ ") + settings::SaveFailure(store_, saved.error()));
    return;
  }
  widgets::ShowStatus(saveStatus_, T("settings.general.saved"));
  unsaved_ = false;
  setImportance(generalSave_, "");
  // The saved interval reaches the refresh through the configuration's
  // announcement, like every other saved setting.
  if (onThemeChanged_) onThemeChanged_(theme_);
  if (onCardSizeChanged_) onCardSizeChanged_(cardSize_);
  // The state words have no preview, so their callback is called here only, after the write.
  if (onStateWordsChanged_) onStateWordsChanged_(stateWords_ == "interface");
  if (languageChanged) {
    if (onLanguageChanged_) onLanguageChanged_(language_);
    // The window is held by a guarded pointer; if there is none, or it has been destroyed, the
    // dialog is skipped.
    if (window_) {
      // Looked up now, so it reads in the new language.
      auto* box = new QMessageBox(QMessageBox::Information, T("settings.language.restart.title"),
                                  T("settings.language.restart.msg"), QMessageBox::Ok, window_);
      box->setObjectName(QStringLiteral("restartDialog"));
      // open() returns at once and nothing here keeps the box, so it deletes itself when closed.
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }
  }
  hideLater(saveStatus_);
}

// Runs a manual update check as a task and shows its outcome: an error, the update dialog or an
// up-to-date message. The button is disabled meanwhile, so checks started here do not overlap.
void GeneralSettings::CheckNow() {
  checkNow_->setEnabled(false);
  widgets::ShowStatus(updateStatus_, T("settings.general.update_check.checking"));
  updateStatus_->show();
  tasks::RunThen(
      checkNow_,
      [endpoint = endpoint_] {
        // The timeout is created inside the task, so its ten seconds start when the check runs and
        // not when the button is clicked.
        return update::Check(Context::WithTimeout(Context::Background(), kCheckTimeout), update::kCurrentVersion,
                             /*manual=*/true, endpoint);
      },
      [this](const base::Result<update::Info>& info) {
        // Comes before the branches, so the button works again after each outcome.
        checkNow_->setEnabled(true);
        if (!info) {
          widgets::ShowStatus(updateStatus_, Tf("settings.general.update_check.error", info.error().Message()));
          return;
        }
        // The date is stored only after a check that got an answer; a failed one has already
        // returned and leaves the recorded date as it was.
        const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        tasks::RunInOrder([store = &store_, today] {
          (void)store->Update([&](config::AppConfig& c) { c.MarkUpdateChecked(today); });
        });
        if (info->Available) {
          // The dialog takes over from here, so the "checking" message is removed first.
          updateStatus_->clear();
          updateStatus_->hide();
          widgets::ShowUpdateDialog(*info, window_, open_);
          return;
        }
        widgets::ShowStatus(updateStatus_, T("settings.general.update_check.uptodate"));
        hideLater(updateStatus_);
      });
}

}  // namespace nidora::pages
