#include <gtest/gtest.h>

#include "i18n/i18n.h"

using namespace nidora::i18n;

namespace {
struct LanguageGuard {
  std::string saved = CurrentLanguage();
  ~LanguageGuard() { SetLanguage(saved); }
};
}  // namespace

TEST(Catalogue, BothLanguagesHoldTheSameKeys) {
  const auto& en = En();
  const auto& it = It();
  ASSERT_EQ(en.size(), it.size());
  EXPECT_GE(en.size(), 144u);
  for (const auto& [key, text] : en) {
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

  EXPECT_FALSE(SetLanguage("fr"));
  EXPECT_FALSE(SetLanguage(""));
  EXPECT_EQ(CurrentLanguage(), "it");
  EXPECT_EQ(T("nav.about"), "Info");
}

TEST(Catalogue, FormatsAndBuildTimeValues) {
  LanguageGuard guard;
  SetLanguage("en");
  EXPECT_EQ(Tn("history.group.summary", 3, "5m"), "3 events in 5m");
  EXPECT_EQ(Tf("device.error", nidora::base::Error("timeout")), "Error: timeout");
  EXPECT_EQ(Tf("settings.backend.delete.msg", "Casa"), "Delete 'Casa'?");
  EXPECT_EQ(T("about.disclaimer.body").substr(0, 4), "\xE2\x9A\xA0\xEF");  // "⚠️" first bytes
  EXPECT_NE(T("about.disclaimer.body").find("\"as is\""), std::string::npos);

  const std::string site = T("about.link.url");
  EXPECT_EQ(site.rfind("https://", 0), 0u);
  EXPECT_EQ(T("about.manual.url"), site + "/docs");
  EXPECT_EQ(T("update.download.url"), site + "/download.html");
  EXPECT_EQ(T("about.link.label").rfind("\xF0\x9F\x8C\x90  Visit ", 0), 0u);
  EXPECT_EQ(T("app.copyright").rfind("\xC2\xA9", 0), 0u);
  SetLanguage("it");
  EXPECT_EQ(T("about.link.url"), site + "/it/");
  EXPECT_EQ(T("about.disclaimer.link.url"), site + "/it/disclaimer.html");

  const auto& langs = Available();
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(langs[0].Code, "en");
  EXPECT_EQ(langs[1].Label, "Italiano");
}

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
  EXPECT_EQ(Tn("no.such.key", 2), "no.such.key.other") << "a missing form shows its key";
}
