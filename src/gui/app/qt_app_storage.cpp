/*
 * Keeps the application's files and preferences in one folder under the user's data location. The
 * constructor finds or creates that folder, then opens the preferences file in it and the keyring
 * under the same application ID. Every change is synced before the call returns.
 */
#include "app/qt_app_storage.h"

#include <QDir>
#include <QStandardPaths>

#include "app/qt_keyring.h"

namespace nidora::app {

QtAppStorage::QtAppStorage(QString appID) : id_(appID.toStdString()) {
  const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(appID);
  // Only a folder made here gets the owner-only mode; an existing one keeps its permissions.
  if (!QDir(root).exists()) {
    QDir().mkpath(root);
    // A new folder that will hold server secrets is kept to the user.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  root_ = root.toStdString();
  prefs_ = std::make_unique<QSettings>(QDir(root).filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
  keyring_ = std::make_unique<QtKeyring>(appID);
}

// A key that was never set reads as an empty string.
std::string QtAppStorage::GetPreference(const std::string& key) const {
  return prefs_->value(QString::fromStdString(key)).toString().toStdString();
}

void QtAppStorage::SetPreference(const std::string& key, const std::string& value) {
  prefs_->setValue(QString::fromStdString(key), QString::fromStdString(value));
  prefs_->sync();
}

void QtAppStorage::RemovePreference(const std::string& key) {
  prefs_->remove(QString::fromStdString(key));
  prefs_->sync();
}

}  // namespace nidora::app
