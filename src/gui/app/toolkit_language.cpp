/*
 * Swaps the toolkit's translation at run time, holding the one installed translator in a static
 * that outlives each call.
 */
#include "app/toolkit_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "base/diag.h"

namespace nidora::app {

bool ApplyToolkitLanguage(const std::string& code) {
  static std::unique_ptr<QTranslator> installed;
  // The old translator goes first, so English, or a failed load, leaves none installed.
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (code.empty() || code == "en") return true;  // the toolkit's own language
  auto translator = std::make_unique<QTranslator>();
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // With code "it" this loads qtbase_it from Qt's translations folder.
  if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(code), dir)) {
    base::Diag("Traduzioni di Qt non trovate per " + code + " in " + dir.toStdString());
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

}  // namespace nidora::app
