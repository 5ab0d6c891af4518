/*
 * Builds the dialog that announces a new version and hands the download address to a
 * caller-supplied opener. The opener is a parameter, so the dialog itself does not depend on a
 * browser. The dialog owns its widgets and both buttons close it, which also deletes it.
 */
#include "widgets/update_dialog.h"

#include <QDesktopServices>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/i18n.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

namespace {
QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }
}  // namespace

OpenUrlFn SystemUrlOpener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QDialog* ShowUpdateDialog(const update::Info& info, QWidget* window, OpenUrlFn open) {
  // Without a window nothing is shown and the caller gets null.
  if (!window) return nullptr;
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("updateDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(T("update.title"));
  dialog->setFixedWidth(320);
  auto* box = new QVBoxLayout(dialog);

  auto* version = new QLabel(QString::fromStdString(i18n::Tf("update.version_line", info.Version, info.ReleaseDate)));
  version->setObjectName(QStringLiteral("updateVersion"));
  version->setTextFormat(Qt::PlainText);
  version->setAlignment(Qt::AlignCenter);
  version->setWordWrap(true);
  QFont bold = version->font();
  bold.setBold(true);
  version->setFont(bold);
  box->addWidget(version);

  if (!info.Changelog.empty()) {
    box->addWidget(HorizontalSeparator(dialog));
    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("updateChangelog"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label takes the viewport's width, so long lines of the change log wrap and only vertical
    // scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(280, 120);
    auto* text = new QLabel(QString::fromStdString(info.Changelog));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(text);
    box->addWidget(scroll);
  }
  box->addWidget(HorizontalSeparator(dialog));

  auto* grid = new QGridLayout();
  auto* later = new QPushButton(T("update.btn.close"), dialog);
  later->setObjectName(QStringLiteral("updateLater"));
  auto* see = new QPushButton(T("update.btn.open"), dialog);
  see->setObjectName(QStringLiteral("updateOpen"));
  see->setProperty("importance", QStringLiteral("high"));
  see->setDefault(true);
  grid->addWidget(later, 0, 0);
  grid->addWidget(see, 0, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);

  QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::close);
  // The handler owns the opener, because the click comes long after this function has returned. It
  // must hold a callable: invoking an empty std::function throws.
  QObject::connect(see, &QPushButton::clicked, dialog, [dialog, open = std::move(open)] {
    // The download page of the language in use now.
    open(QUrl(T("update.download.url")));
    dialog->close();
  });
  // Blocks input to the parent window but returns immediately, so the pointer handed back is good
  // only until the user closes the dialog.
  dialog->open();
  return dialog;
}

}  // namespace nidora::widgets
