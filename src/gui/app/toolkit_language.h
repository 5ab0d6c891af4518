#pragma once

#include <string>

namespace nidora::app {

// The toolkit's own texts (standard buttons, the dialogs it builds) in the
// language `code` ("en", "it", "nl", "de", "fr"): its translation is loaded from the system's
// Qt translations, replacing the one loaded before. Returns false when the
// system has none for that language (the texts stay in English). UI thread,
// after the application object exists.
bool ApplyToolkitLanguage(const std::string& code);

}  // namespace nidora::app
