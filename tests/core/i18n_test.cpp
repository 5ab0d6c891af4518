/*
 * Tests the text catalogues from three sides: the keys and placeholders of the languages compared
 * with each other, the lookup through the current language, and the plural form chosen for a
 * count. SetLanguage changes state that T, Tf and Tn then read, so a test that switches language
 * first takes a LanguageGuard, which puts the old one back. Tests that read a catalogue directly,
 * or ask PluralFormOf with an explicit code, leave that state alone and need no guard.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"

using namespace nidora::i18n;

namespace {
// Saves the language when constructed and restores it when the scope ends, also when a failed
// ASSERT returns early. It has to be declared before the first SetLanguage of a test, or it would
// save the switched language.
struct LanguageGuard {
  std::string saved = CurrentLanguage();
  ~LanguageGuard() { SetLanguage(saved); }
};
}  // namespace

TEST(Catalogue, BothLanguagesHoldTheSameKeys) {
  const auto& en = En();
  const auto& it = It();
  // Equal sizes together with every English key being found in Italian mean that neither side has
  // a key of its own.
  ASSERT_EQ(en.size(), it.size());
  // A floor on the size: two catalogues that lost the same keys would still compare equal.
  EXPECT_GE(en.size(), 144u);
  for (const auto& [key, text] : en) {
    // This has to stop the test, because at() below throws for a missing key.
    ASSERT_TRUE(it.contains(key)) << key;
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_FALSE(it.at(key).empty()) << key;
  }
  // Texts that are the same in both languages.
  for (const char* key : {"nav.home", "nav.dashboard", "settings.backend.section", "settings.form.host",
                          "settings.form.password", "app.copyright", "about.feedback.mail"})
    EXPECT_EQ(en.at(key), it.at(key)) << key;
}

TEST(Catalogue, LookupSwitchAndFallbacks) {
  LanguageGuard guard;
  ASSERT_TRUE(SetLanguage("en"));
  EXPECT_EQ(T("nav.switches"), "Switches");
  EXPECT_EQ(T("device.none.favorites"), "No favourite devices.\nMark devices as favourite in Domoticz.");
  EXPECT_EQ(T("no.such.key"), "no.such.key");

  ASSERT_TRUE(SetLanguage("it"));
  EXPECT_EQ(T("nav.switches"), "Comandi");
  EXPECT_EQ(T("settings.language.restart.later"), "Piu' tardi");
  EXPECT_EQ(T("no.such.key"), "no.such.key") << "never falls back to English";

  // A refused code must leave the language as it was, so both attempts come while Italian is
  // active and the lookups after them still expect Italian.
  EXPECT_FALSE(SetLanguage("es"));
  EXPECT_FALSE(SetLanguage(""));
  EXPECT_EQ(CurrentLanguage(), "it");
  EXPECT_EQ(T("nav.about"), "Info");
}

TEST(Catalogue, FormatsAndBuildTimeValues) {
  LanguageGuard guard;
  SetLanguage("en");
  // The count picks the plural form and fills %d; the further arguments fill the placeholders
  // after it.
  EXPECT_EQ(Tn("history.group.summary", 3, "5m"), "3 events in 5m");
  EXPECT_EQ(Tf("device.error", nidora::base::Error("timeout")), "Error: timeout");
  EXPECT_EQ(Tf("settings.backend.delete.msg", "Casa"), "Delete 'Casa'?");
  // The sign takes three bytes and the variation selector after it begins with EF, so four bytes
  // cover the sign and the start of the selector.
  EXPECT_EQ(T("about.disclaimer.body").substr(0, 4), "\xE2\x9A\xA0\xEF");  // "⚠️" first bytes
  EXPECT_NE(T("about.disclaimer.body").find("\"as is\""), std::string::npos);

  // The English address is kept as the base for the checks below, including those made after the
  // switch to Italian. It has no slash at its end, since the paths are appended with their own.
  const std::string site = T("about.link.url");
  // With position 0, rfind can only match at the very start, which makes it a prefix test.
  EXPECT_EQ(site.rfind("https://", 0), 0u);
  EXPECT_EQ(T("about.manual.url"), site + "/docs");
  EXPECT_EQ(T("update.download.url"), site + "/download.html");
  EXPECT_EQ(T("about.link.label").rfind("\xF0\x9F\x8C\x90  Visit ", 0), 0u);
  EXPECT_EQ(T("app.copyright").rfind("\xC2\xA9", 0), 0u);
  SetLanguage("it");
  EXPECT_EQ(T("about.link.url"), site + "/it/");
  EXPECT_EQ(T("about.disclaimer.link.url"), site + "/it/disclaimer.html");

}

TEST(Catalogue, TheLanguagesOfferedStartWithEnglishAndItalian) {
  LanguageGuard guard;
  // The order counts, as entries are compared by index. The French label is split into two
  // literals because a hex escape takes in every hex digit that follows, and the "a" of "ais" is
  // one.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"en", "English"}, {"it", "Italiano"}, {"nl", "Nederlands"}, {"de", "Deutsch"}, {"fr", "Fran\xC3\xA7" "ais"}};
  const auto& langs = Available();
  ASSERT_EQ(langs.size(), expected.size());
  for (std::size_t i = 0; i < langs.size(); ++i) {
    EXPECT_EQ(langs[i].Code, expected[i].first);
    EXPECT_EQ(langs[i].Label, expected[i].second);
    ASSERT_TRUE(SetLanguage(langs[i].Code));
    EXPECT_EQ(CurrentLanguage(), langs[i].Code);
    ASSERT_NE(CatalogueOf(langs[i].Code), nullptr);
  }
  // Addresses are compared, not contents: CatalogueOf must hand out the very object that En()
  // returns.
  EXPECT_EQ(CatalogueOf("en"), &En());
  EXPECT_EQ(CatalogueOf("it"), &It());
  EXPECT_EQ(CatalogueOf("es"), nullptr);

  struct Case {
    const char* lang;
    const char* key;
    const char* text;
  };
  for (const Case& c : {Case{"nl", "nav.switches", "Schakelaars"}, Case{"nl", "nav.utility", "Verbruik"},
                        Case{"de", "nav.switches", "Schalter"}, Case{"de", "nav.utility", "Verbrauch"},
                        Case{"fr", "nav.switches", "Interrupteurs"}}) {
    SetLanguage(c.lang);
    EXPECT_EQ(T(c.key), c.text) << c.lang;
  }
}

namespace {
// The directives of a format in order ("%s", "%d", "%v", "%%"): a
// translation must fill the same arguments in the same order.
std::vector<std::string> directives(std::string_view text) {
  std::vector<std::string> out;
  // Stopping one short leaves room for the character after the percent sign, so a lone one at the
  // end is ignored. Written as i + 1, the bound also holds for empty text, where size() - 1 would
  // wrap around.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '%') {
      out.emplace_back(text.substr(i, 2));
      // Steps over the second character, so "%%" counts once. In "%d%% done" the result is "%d",
      // "%%"; without this step the second sign of the pair would also yield "% ".
      ++i;
    }
  return out;
}
}  // namespace

TEST(Catalogue, EveryLanguageHoldsTheEnglishKeysWithTheirPlaceholders) {
  const Catalogue& en = En();
  for (const LangEntry& lang : Available()) {
    SCOPED_TRACE(lang.Code);
    const Catalogue& texts = *CatalogueOf(lang.Code);
    for (const auto& [key, text] : en) {
      const auto found = texts.find(key);
      if (found == texts.end()) {
        ADD_FAILURE() << lang.Code << " lacks " << key;
        // Goes on to the next key, since found must not be dereferenced here and one run should
        // list all the gaps.
        continue;
      }
      EXPECT_FALSE(found->second.empty()) << lang.Code << " " << key;
      EXPECT_EQ(directives(found->second), directives(text)) << lang.Code << " " << key << ": " << found->second;
    }
    for (const auto& [key, text] : texts)
      EXPECT_TRUE(en.contains(key)) << lang.Code << " has " << key << ", which English lacks";
  }
}

// Tries the helper itself on small texts, so that the catalogue test above cannot pass merely
// because directives overlooks a difference.
TEST(Catalogue, TheCheckOfPlaceholdersCatchesALostOrSwappedOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(directives("%s is answering"), V{"%s"});
  EXPECT_NE(directives("antwortet"), directives("%s is answering"));
  EXPECT_NE(directives("%v: %s"), directives("%s: %v"));
  // The outer parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(directives("%d%% done"), (V{"%d", "%%"}));
  EXPECT_EQ(directives("100%"), V{});
}

TEST(Plural, EveryCountedTextHasEachFormItsLanguageUses) {
  for (const LangEntry& lang : Available()) {
    const Catalogue& texts = *CatalogueOf(lang.Code);
    for (const auto& [key, text] : En()) {
      if (!key.ends_with(".other")) continue;
      // Six is the length of ".other": "room.devices.other" becomes "room.devices", to which each
      // form name is then appended.
      const std::string base = key.substr(0, key.size() - 6);
      // The forms a language needs are found by asking for each count, not from a list, so a rule
      // that starts using another form demands its text here too.
      for (long long n = 0; n <= 200; ++n) {
        const std::string form = base + "." + std::string(PluralFormName(PluralFormOf(lang.Code, n)));
        ASSERT_TRUE(texts.contains(form)) << lang.Code << " " << form << " for " << n;
        EXPECT_NE(texts.at(form).find("%d"), std::string::npos) << lang.Code << " " << form << " lacks its count";
      }
    }
  }
}

// Counts such as 21 and 101 show that the last digit does not decide the form. An unknown language
// takes Other even for 1.
TEST(Plural, EachLanguageChoosesTheFormOfACount) {
  using enum PluralForm;
  struct Case {
    const char* lang;
    long long n;
    PluralForm form;
  };
  // French says "0 appareil" and "1,5 appareil"; the others use one only for 1.
  const Case cases[] = {
      {"en", 0, Other}, {"en", 1, One}, {"en", 2, Other}, {"en", 11, Other}, {"en", 21, Other}, {"en", -1, Other},
      {"it", 0, Other}, {"it", 1, One}, {"it", 2, Other}, {"it", 101, Other},
      {"nl", 0, Other}, {"nl", 1, One}, {"nl", 2, Other}, {"nl", 1000, Other},
      {"de", 0, Other}, {"de", 1, One}, {"de", 3, Other}, {"de", 21, Other},
      {"fr", 0, One},   {"fr", 1, One}, {"fr", 2, Other}, {"fr", 10, Other}, {"fr", 101, Other},
      {"xx", 1, Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PluralFormOf(c.lang, c.n), c.form) << c.lang << " " << c.n;
}

TEST(Plural, CountedTextsTakeTheFormOfTheirCount) {
  LanguageGuard guard;
  struct Case {
    const char* lang;
    const char* key;
    long long n;
    const char* text;
  };
  const Case cases[] = {
      {"en", "room.devices", 1, "1 device"},
      {"en", "room.devices", 3, "3 devices"},
      {"en", "room.devices", 0, "0 devices"},
      {"en", "search.matches", 1, "1 device matches"},
      {"en", "search.matches", 5, "5 devices match"},
      {"it", "room.devices", 1, "1 dispositivo"},
      {"it", "room.devices", 3, "3 dispositivi"},
      {"it", "search.matches", 1, "1 dispositivo corrisponde"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetLanguage(c.lang));
    EXPECT_EQ(Tn(c.key, c.n), c.text) << c.lang << " " << c.key << " " << c.n;
  }
  SetLanguage("en");
  EXPECT_EQ(Tn("history.group.summary", 1, "2m"), "1 event in 2m");
  // Tn adds the form's name to the key before looking it up, so the key shown for a count of 2
  // ends in ".other".
  EXPECT_EQ(Tn("no.such.key", 2), "no.such.key.other") << "a missing form shows its key";
}
