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

// The languages the settings offer, in order: English, Italiano, then the
// others.
const std::vector<LangEntry>& Available();

// The text of `key` in the current language, or the key itself when the
// catalogue lacks it. Never falls back to the other language.
std::string T(std::string_view key);

// Makes `code` ("en", "it", "nl", …) the current language. An unknown code changes
// nothing and returns false.
bool SetLanguage(std::string_view code);

// The code of the current language.
std::string CurrentLanguage();

// The two catalogues, for checks over every key.
const Catalogue& En();
const Catalogue& It();
// The catalogue of the language `code`, or null for a language there is none of.
const Catalogue* CatalogueOf(std::string_view code);

// The plural form a count takes. A counted text is kept in the catalogue once
// per form its language has, under its key and the form's name ("room.devices.one",
// "room.devices.other"); each form holds the count's "%d".
enum class PluralForm { One, Other };
// The form the count `n` takes in the language `code` (English "1 device" but
// "0 devices", French "0 appareil"); Other for a language there is none of.
PluralForm PluralFormOf(std::string_view code, long long n);
// The form's name as its keys end: "one", "other".
std::string_view PluralFormName(PluralForm form);
// The text of the plural form of `key` that `n` takes in the current
// language, still unformatted; the key and the form's name when the catalogue
// lacks it.
std::string PluralText(std::string_view key, long long n);

// How the current language writes numbers and sums of money: the decimal
// point, the mark between groups of three digits, and whether the currency
// stands before the amount (English "€1,234.50", Dutch "€ 1.234,50") or
// after it with a space (Italian and German "1.234,50 €").
struct NumberStyle {
  std::string_view point;
  std::string_view group;
  bool currencyFirst;
  bool currencySpaced;  // before the amount: with a space even for a sign of one character
};
NumberStyle CurrentNumberStyle();

}  // namespace nidora::i18n

#include "base/printf.h"

namespace nidora::i18n {

// T(key) used as a format ("%s", "%d", "%v") and filled with `args` in order.
template <typename... Args>
std::string Tf(std::string_view key, const Args&... args) {
  return base::Sprintf(T(key), args...);
}

// The text of `key` in the plural form the count `n` takes, filled with `n`
// and then with `more` in order: Tn("room.devices", 3) gives "3 devices".
template <typename... Args>
std::string Tn(std::string_view key, long long n, const Args&... more) {
  return base::Sprintf(PluralText(key, n), n, more...);
}

}  // namespace nidora::i18n
