/*
 * Builds the tab's rows from a copy of the stored configuration and runs the dialogs that change
 * it. ShowForm() hands what was typed to saveServer(), and a Yes in ConfirmDelete() removes the
 * server. Both do the store's work in a keyring task, whose second callback reports a failure or
 * else calls Refresh() and then fireBackendSaved(). The rows are not updated in place: each change
 * empties list_ and builds it again. Dialogs are opened without blocking, so their handlers keep
 * copies of an entry or its id, not references into the configuration.
 */
#include "pages/server_list.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "backend/config/secret_vault.h"
#include "base/diag.h"
#include "base/printf.h"
#include "pages/settings_parts.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::pages {

namespace config = backend::config;
using settings::BoldLabel;
using settings::PlainLabel;
using settings::T;
using settings::Tf;
using settings::ThemedButton;

// The order matters at the end: list_ and its layout must exist before Refresh(), which takes that
// layout from list_ and fills it. setWidget() hands the whole body to the scroll area, which then
// owns it.
ServerList::ServerList(config::ConfigStore& store, QWidget* window) : store_(store), window_(window) {
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget();
  auto* box = new QVBoxLayout(body);
  box->addWidget(PlainLabel(T("settings.backend.configured")));
  list_ = new QWidget(body);
  list_->setObjectName(QStringLiteral("backendList"));
  new QVBoxLayout(list_);
  list_->layout()->setContentsMargins(0, 0, 0, 0);
  box->addWidget(list_);
  auto* add = ThemedButton("add", "on_primary", T("settings.backend.add.domoticz"), body);
  add->setObjectName(QStringLiteral("addServer"));
  add->setProperty("importance", QStringLiteral("high"));
  QObject::connect(add, &QPushButton::clicked, add, [this] { ShowForm(std::nullopt); });
  auto* addRow = new QHBoxLayout();
  addRow->setContentsMargins(8, 8, 8, 8);
  addRow->addWidget(add);
  addRow->addStretch();
  box->addLayout(addRow);
  box->addStretch();
  setWidget(body);
  Refresh();
}

ServerList::~ServerList() = default;

// Empties the layout, then adds the fixed demo row and one row per configured server, all from a
// single copy of the configuration, so the rows agree with each other even if the store changes
// meanwhile. takeAt(0) gives null once the layout is empty, which ends the loop.
void ServerList::Refresh() {
  auto* layout = static_cast<QVBoxLayout*>(list_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Out of the list at once; deleted once the event that got here is done
    // (it may have come from a button of the row).
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A layout item doesn't own its widget: this frees only the item, while the widget goes
    // through deleteLater() above.
    delete item;
  }
  const config::AppConfig cfg = store_.Current();

  // Adds one row and the separator below it. The row takes ownership of `right`, which the callers
  // create without a parent. The status words go to the dot's accessible name and the label's
  // description, so the state isn't told by colour alone.
  auto row = [&](const QColor& dotColor, const QString& text, const QString& status, QWidget* right) {
    auto* r = new QWidget(list_);
    r->setObjectName(QStringLiteral("backendRow"));
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(4, 4, 4, 4);
    auto* dot = new QLabel(r);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(12, 12);
    dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px;").arg(dotColor.name()));
    dot->setAccessibleName(status);
    h->addWidget(dot);
    auto* label = new widgets::ElidedLabel(text);
    label->setObjectName(QStringLiteral("backendText"));
    label->setMinimumWidth(40);
    // With the width hint ignored and a stretch of 1, the text takes the room left by the dot and
    // the buttons. A long name is then elided instead of widening the row, which matters because
    // the horizontal scroll bar is off.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAccessibleDescription(status);
    h->addWidget(label, 1);
    h->addWidget(right);
    layout->addWidget(r);
    layout->addWidget(widgets::HorizontalSeparator(list_));
    return label;
  };

  row(QColor(150, 150, 150), T("settings.backend.mock.label"), T("settings.backend.status.enabled"),
      PlainLabel(T("settings.backend.mock.builtin")));
  if (cfg.Backends.empty()) {
    auto* none = PlainLabel(T("settings.backend.none"));
    none->setObjectName(QStringLiteral("noBackends"));
    layout->addWidget(none);
  }
  for (const BackendEntry& e : cfg.Backends) {
    // Active counts only together with enabled: an entry with IsActive true and Enabled false gets
    // the disabled grey and status, and an empty badge.
    const bool on = e.IsActive && e.Enabled;
    const QColor dot = on ? QColor(56, 142, 60) : e.Enabled ? QColor(200, 200, 200) : QColor(180, 180, 180);
    const QString status = on          ? T("settings.backend.status.active")
                           : e.Enabled ? T("settings.backend.status.enabled")
                                       : T("settings.backend.status.disabled");
    std::string text = base::Sprintf("%s  —  %s", e.Name, e.Host);
    // A port of 0 or less is left out: name "Home", host "nas" and port 8080 read "Home  —
    // nas:8080", with port 0 just "Home  —  nas".
    if (e.Port > 0) text += base::Sprintf(":%d", e.Port);

    auto* right = new QWidget();
    auto* h = new QHBoxLayout(right);
    h->setContentsMargins(0, 0, 0, 0);
    auto* badge = BoldLabel(on ? T("settings.backend.active.badge") : QString());
    badge->setObjectName(QStringLiteral("activeBadge"));
    h->addWidget(badge);
    auto* edit = ThemedButton("edit", "foreground", QString(), right);
    edit->setObjectName(QStringLiteral("editServer"));
    edit->setAccessibleName(Tf("settings.backend.edit.a11y", e.Name));
    edit->setToolTip(widgets::PlainToolTip(edit->accessibleName()));
    auto* del = ThemedButton("delete", "foreground", QString(), right);
    del->setObjectName(QStringLiteral("deleteServer"));
    del->setAccessibleName(Tf("settings.backend.delete.a11y", e.Name));
    del->setToolTip(widgets::PlainToolTip(del->accessibleName()));
    h->addWidget(edit);
    h->addWidget(del);
    // Only the id is kept, and the entry is looked up at the click. If the server is no longer in
    // the configuration, no form opens.
    QObject::connect(edit, &QPushButton::clicked, edit, [this, id = e.ID] {
      // The entry as it stands now, password included.
      for (const BackendEntry& current : store_.Current().Backends)
        if (current.ID == id) ShowForm(current);
    });
    QObject::connect(del, &QPushButton::clicked, del, [this, e] { ConfirmDelete(e); });
    row(dot, QString::fromStdString(text), status, right);
  }
}

// Starts one above the number of servers and counts up past ids in use, because deletions leave
// gaps. With domoticz_1 and domoticz_3 stored, n starts at 3, which is taken, so the result is
// domoticz_4. Nothing is reserved: the id counts as taken only once an entry with it is stored.
std::string ServerList::NextID() const {
  const config::AppConfig cfg = store_.Current();
  auto taken = [&](const std::string& id) {
    for (const BackendEntry& e : cfg.Backends)
      if (e.ID == id) return true;
    return false;
  };
  for (std::size_t n = cfg.Backends.size() + 1;; ++n) {
    std::string id = base::Sprintf("domoticz_%d", n);
    if (!taken(id)) return id;
  }
}

// Whether `entry` is given decides between editing and adding, and that choice travels to
// saveServer(), where it tells what an empty password means. Only an added server needs a new id.
// form_ follows the form opened last, so that KeyringAsking() can reach it, and becomes null by
// itself when the form is deleted.
ServerForm* ServerList::ShowForm(const std::optional<BackendEntry>& entry) {
  if (!window_) return nullptr;
  const bool editing = entry.has_value();
  auto* form = new ServerForm(
      entry, editing ? std::string() : NextID(),
      [this, editing](const BackendEntry& typed, ServerForm::SaveDone done) { saveServer(typed, editing, std::move(done)); },
      tester_, window_);
  form->SetKeyringDismiss(dismissKeyring_);
  // The keyring's prompt may already be open when the form appears, so the remembered state is
  // passed on at once.
  form->KeyringAsking(keyringAsking_);
  form_ = form;
  form->open();
  return form;
}

// Remembered as well as forwarded, for a form that is opened while the prompt is still up.
void ServerList::KeyringAsking(bool asking) {
  keyringAsking_ = asking;
  if (form_) form_->KeyringAsking(asking);
}

void ServerList::saveServer(BackendEntry typed, bool editing, ServerForm::SaveDone done) {
  // The keyring may ask the user for its own password first: the save waits
  // on a thread of its own, and other settings are written meanwhile.
  const int inFilesBefore = config::PasswordsPutInFiles();
  // The first lambda works on the store alone and touches no widget; rows, dialogs and `done` are
  // left to the second one. `done` gets an error text on failure and nullopt on success.
  tasks::RunWithKeyringThen(
      list_,
      [store = &store_, typed, editing]() mutable {
        // The change is made on the configuration handed in by the store, not on a copy taken when
        // the form opened, so settings written while the keyring was waiting are kept.
        return store->UpdateServers([&](config::AppConfig& c) {
          // An empty password field keeps the stored password of an edited
          // server (still being read from the keyring, it stays pending).
          if (typed.Password.empty() && editing) {
            for (const BackendEntry& e : c.Backends)
              if (e.ID == typed.ID) {
                typed.Password = e.Password;
                typed.PasswordPending = e.PasswordPending;
              }
          }
          // Keeps at most one server active: with A active and B saved as active, every flag is
          // cleared first and the upsert then brings B in with its own flag set. Upserting first
          // would clear B's flag too.
          if (typed.IsActive)
            for (BackendEntry& e : c.Backends) e.IsActive = false;
          c.UpsertBackend(typed);
        });
      },
      [this, id = typed.ID, done = std::move(done), inFilesBefore](const base::Result<void>& saved) {
        if (!saved) {
          base::Diag("ERRORE salvataggio server " + id + ": " + saved.error().Message());
          done(settings::SaveFailure(store_, saved.error()));
          return;
        }
        Refresh();
        fireBackendSaved();
        done(std::nullopt);
        // Where there is no keyring the password went to the encrypted
        // file: the window says so, once.
        if (window_ && !toldPasswordsInFiles_ && config::PasswordsPutInFiles() > inFilesBefore) {
          toldPasswordsInFiles_ = true;
          auto* box = new QMessageBox(QMessageBox::Information, T("settings.form.saved.in_file.title"),
                                      T("settings.form.saved.in_file"), QMessageBox::Ok, window_);
          box->setObjectName(QStringLiteral("passwordInFile"));
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
        }
      });
}

// Returns as soon as the question is open; the answer arrives through finished(). The id is copied
// because `entry` may be gone by then.
QDialog* ServerList::ConfirmDelete(const BackendEntry& entry) {
  if (!window_) return nullptr;
  auto* box = new QMessageBox(QMessageBox::Question, T("settings.backend.delete.title"),
                              Tf("settings.backend.delete.msg", entry.Name), QMessageBox::Yes | QMessageBox::No,
                              window_);
  box->setObjectName(QStringLiteral("confirmDelete"));
  box->setTextFormat(Qt::PlainText);  // the server's name as typed
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [this, box, id = entry.ID](int) {
    // Anything but the Yes button, closing the box with Escape included, leaves the server in
    // place.
    if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
    // The password leaves the keyring too, which may have to ask first.
    tasks::RunWithKeyringThen(
        list_, [store = &store_, id] { return store->RemoveServer(id); },
        [this](const base::Result<void>& removed) {
          if (!removed) {
            showError(T("settings.backend.delete.title"),
                      Tf("settings.backend.delete.fail", settings::SaveFailure(store_, removed.error()).toStdString()));
            return;
          }
          Refresh();
          fireBackendSaved();
        });
  });
  box->open();
  return box;
}

void ServerList::fireBackendSaved() {
  // The application's reload connects to servers: never on the UI thread.
  if (auto fn = onBackendSaved_) tasks::RunInBackground(std::move(fn));
}

void ServerList::showError(const QString& title, const QString& text) {
  if (!window_) return;
  auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window_);
  box->setObjectName(QStringLiteral("settingsError"));
  box->setTextFormat(Qt::PlainText);
  // qt_msgbox_label is the object name Qt gives the label with the message text. Should the lookup
  // find nothing, the box still opens, just without this step.
  if (auto* said = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) widgets::SpeakInWords(said, text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace nidora::pages
