#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nidora::i18n {

// One selectable language: the code stored in the configuration and the
// language's own name.
struct LangEntry {
  std::string Code;
  std::string Label;
};

using Catalogue = std::map<std::string, std::string, std::less<>>;

// The languages the settings offer, in order: English, Italiano.
const std::vector<LangEntry>& Available();

// The text of `key` in the current language, or the key itself when the
// catalogue lacks it. Never falls back to the other language.
std::string T(std::string_view key);

// Makes `code` ("en", "it") the current language. An unknown code changes
// nothing and returns false.
bool SetLanguage(std::string_view code);

// The code of the current language.
std::string CurrentLanguage();

// The two catalogues, for checks over every key.
const Catalogue& En();
const Catalogue& It();

}  // namespace nidora::i18n

#include "base/printf.h"

namespace nidora::i18n {

// T(key) used as a format ("%s", "%d", "%v") and filled with `args` in order.
template <typename... Args>
std::string Tf(std::string_view key, const Args&... args) {
  return base::Sprintf(T(key), args...);
}

}  // namespace nidora::i18n
