#pragma once

#include <QUrl>
#include <functional>

#include "update/update_check.h"

class QDialog;
class QWidget;

namespace nidora::widgets {

// How an address is opened: the system's browser or mail program unless a
// test says otherwise.
using OpenUrlFn = std::function<void(const QUrl&)>;
OpenUrlFn SystemUrlOpener();

// The "Update available" dialog over `window`: the version line, the change
// log when there is one, "Not now" and "See what's new" (opens the download
// page of the current language). Returns the open dialog (it deletes itself
// when closed).
QDialog* ShowUpdateDialog(const update::Info& info, QWidget* window, OpenUrlFn open = SystemUrlOpener());

}  // namespace nidora::widgets
