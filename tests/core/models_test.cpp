/*
 * Fixes the rules of the model types that other code builds on: how values of different kinds
 * compare, when a time or a metadata entry counts as absent, that copies of a device are
 * independent, and how devices are assigned to a section, searched and sorted. The tests need no
 * provider, and most run a table of cases through one function. Searching and sorting work on
 * folded text, so a caller passes names through SearchFold first and hands the result to the
 * matching or comparing function.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "models/device.h"
#include "models/device_order.h"

using namespace nidora::models;

TEST(Value, AlternativesStayDistinguishable) {
  EXPECT_TRUE(Value().IsNone());
  // Equality includes the kind, although both of these give 21.0 through AsNumber. Code that wants
  // to compare amounts has to compare the numbers.
  EXPECT_NE(Value::Int(21), Value::Float(21.0));
  EXPECT_NE(Value::Bool(false), Value::Int(0));
  // An empty text and an empty list are values; only a default-constructed Value is none.
  EXPECT_NE(Value::Text(""), Value());
  EXPECT_NE(Value::List({}), Value());
  EXPECT_EQ(Value::Int(21).AsNumber(), 21.0);
  EXPECT_EQ(Value::Float(8.3).AsNumber(), 8.3);
  // Text is not parsed, even when it reads as a number.
  EXPECT_FALSE(Value::Text("21").AsNumber().has_value());
  EXPECT_EQ(*Value::List({"Off", "Low"}).AsList(), (TextList{"Off", "Low"}));
}

TEST(Time, ZeroMeansUnknown) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::Now().IsZero());
  // The epoch itself is a real instant, not the unknown time.
  EXPECT_FALSE(Time::FromUnixSeconds(0, Time::Zone::UTC).IsZero());
  EXPECT_NE(Time(), Time::FromUnixSeconds(0, Time::Zone::UTC));
}

TEST(Device, CopiesNeverShareMetadata) {
  Device original;
  original.ID = "panel1";
  original.SetMeta(kMetaRawStatus, Value::Text("Normal"));

  Device copy = original;
  copy.SetMeta(kMetaRawStatus, Value::Text("Armed Away"));
  EXPECT_EQ(original.MetaText(kMetaRawStatus), "Normal");

  // A key added to the original after the copy was made must be missing from the copy: the two
  // maps share neither entries nor set of keys.
  original.SetMeta(kMetaTypeImg, Value::Text("lightbulb"));
  EXPECT_EQ(copy.Meta(kMetaTypeImg), nullptr);
}

TEST(Device, AbsentMetadataReadsAsEmpty) {
  Device d;
  EXPECT_FALSE(d.Metadata.has_value());
  EXPECT_EQ(d.Meta(kMetaRawStatus), nullptr);
  EXPECT_EQ(d.MetaText(kMetaRawStatus), "");
  // Setting the first entry creates the map, so a caller need not prepare Metadata.
  d.SetMeta(kMetaBattery, Value::Int(95));
  EXPECT_EQ(d.MetaText(kMetaBattery), "") << "a non-text entry reads as no text";
  d.SetMeta(kMetaBattery, Value::Int(90));
  EXPECT_EQ(d.Metadata->Size(), 1u) << "setting a key again replaces it";
}

// Keys are kept by the address of their name: a look-up by text matches the
// whole name only, never a key that begins or ends like it.
TEST(Metadata, KeysMatchWholeNamesOnly) {
  Metadata meta;
  meta.Set(kMetaLevelOffHidden, Value::Bool(true));
  meta.Set(kMetaColor, Value::Text("#ff0000"));
  meta.Set(kMetaSetpointMin, Value::Float(5));
  struct Case {
    std::string_view key;
    bool found;
  };
  // The wrong keys are shorter, longer or differ at the end. The last one needs its length spelled
  // out: 5 letters, a zero byte and an "x" make 7, and a look-up that stopped at the zero byte
  // would take it for "color".
  const Case cases[] = {
      {"level_off_hidden", true}, {"level", false},      {"level_off_hidden_", false},
      {"color", true},            {"color_light", false}, {"colo", false},
      {"setpoint_min", true},     {"setpoint_max", false}, {"", false},
      {std::string_view("color\0x", 7), false},
  };
  for (const Case& c : cases) EXPECT_EQ(meta.Find(c.key) != nullptr, c.found) << c.key;

  // A key named by a text of its own (read from a file) is the same key.
  const std::string read = "color";
  EXPECT_EQ(meta.Find(read)->AsText() ? *meta.Find(read)->AsText() : "", "#ff0000");
  EXPECT_FALSE(meta.Erase("level")) << "a prefix erases nothing";
  // The fourth key beside the three set at the top; the failed erase before it removed none.
  meta.Set(kMetaLevel, Value::Int(40));
  EXPECT_EQ(meta.Size(), 4u) << "a key that is a prefix of another is a key of its own";
  EXPECT_EQ(*meta.Find("level")->AsInt(), 40);
  EXPECT_EQ(*meta.Find("level_off_hidden")->AsBool(), true);
  EXPECT_TRUE(meta.Erase("level_off_hidden"));
  EXPECT_EQ(meta.Find("level_off_hidden"), nullptr);
  EXPECT_NE(meta.Find("level"), nullptr);
  EXPECT_EQ(MetaKey(std::string_view("level")), kMetaLevel);
  EXPECT_FALSE(kMetaLevel == kMetaLevelOffHidden);
}

TEST(UserVariableTypeName, CodesAndUnknown) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "Integer"}, {1, "Float"}, {2, "String"}, {3, "Date"}, {4, "Time"}, {5, "Unknown"}, {-1, "Unknown"}};
  for (auto [code, name] : cases) EXPECT_EQ(UserVariableTypeName(code), name) << code;
}

// A provider's own word on where a device is listed wins; without it the
// kind decides.
TEST(Models, SectionOfADevice) {
  using nidora::models::Section;
  struct Case {
    std::string_view type;
    const char* said;  // the "section" metadata, or null
    Section want;
  };
  // A known word overrides the kind in both directions tested, while an unknown one such as
  // "something else" is ignored and the energy meter stays under Utility.
  const Case cases[] = {
      {nidora::models::kTypeEnergyMeter, nullptr, Section::Utility},
      {nidora::models::kTypePowerMeter, nullptr, Section::Utility},
      {nidora::models::kTypeSensorWind, nullptr, Section::Weather},
      {nidora::models::kTypeSensorRain, nullptr, Section::Weather},
      {nidora::models::kTypeLight, nullptr, Section::None},
      {nidora::models::kTypeSensor, "utility", Section::Utility},
      {nidora::models::kTypeSensorFlood, "weather", Section::Weather},
      {nidora::models::kTypeEnergyMeter, "something else", Section::Utility},
  };
  for (const Case& c : cases) {
    nidora::models::Device d;
    d.Type = std::string(c.type);
    if (c.said) d.SetMeta(nidora::models::kMetaSection, nidora::models::Value::Text(c.said));
    // The dash stands in for null, since streaming a null char pointer is undefined behaviour.
    EXPECT_EQ(nidora::models::SectionOf(d), c.want) << c.type << " " << (c.said ? c.said : "-");
  }
}

// Searching folds letter case and the accents of Latin letters, and finds
// a device by every word of the query in any order.
TEST(Models, SearchFoldsCaseAndAccents) {
  using nidora::models::SearchFold;
  using nidora::models::SearchMatches;
  struct Case {
    const char* name;
    const char* query;
    bool found;
  };
  // Query words match parts of words, so "sogg" finds "Soggiorno". Some letters fold to two: "æ"
  // to "ae", "ß" to "ss". Cyrillic and Greek fold only by case here and are not transliterated, so
  // "kuh" does not find "Кухня". An empty or blank query has no word that could fail and matches
  // every name.
  const Case cases[] = {
      {"Città", "citta", true},          {"CITTÀ", "Città", true},        {"Luce Soggiorno", "sogg", true},
      {"Luce Soggiorno", "sogg luce", true}, {"Luce Soggiorno", "cucina", false}, {"Ærø Straße", "aero strasse", true},
      {"Łódź", "lodz", true},            {"Temp 2", "", true},            {"Temp 2", "  ", true},
      {"Кухня", "кухня", true},          {"Кухня", "kuh", false},     {"ΣΟΦΙΑ", "σοφια", true},         {"Umidità Bagno", "umidita ba", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchMatches(SearchFold(c.name), SearchFold(c.query)), c.found) << c.name << " / " << c.query;
  EXPECT_EQ(SearchFold("Già × 2 ÷ 3"), "gia × 2 ÷ 3") << "signs that are not letters stay";
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing here.
  EXPECT_EQ(SearchFold(std::string("a\xC3")), std::string("a\xC3")) << "a cut sequence is copied, not read past its end";
}

// The four orders of a page, and the words they are saved under.
TEST(Models, SortOrders) {
  using nidora::models::SortOrder;
  namespace m = nidora::models;
  const auto at = [](const char* name, const char* type, long long when) {
    m::Device d;
    d.Name = name;
    d.Type = type;
    d.LastUpdate = m::Time::FromUnixSeconds(when, m::Time::Zone::Local);
    return d;
  };
  const std::vector<m::Device> list = {at("b lamp", "light", 300), at("Äpfel", "sensor_temp", 100),
                                       at("a lamp", "light", 200), at("Zeta", "dimmer", 0)};
  // Sorts pointers into list, which itself keeps the server's order for the next call. The sort is
  // stable, so devices that compare equal stay in that order.
  const auto order = [&](SortOrder o) {
    std::vector<const m::Device*> v;
    for (const auto& d : list) v.push_back(&d);
    std::stable_sort(v.begin(), v.end(), [&](const m::Device* a, const m::Device* b) {
      return m::SortsBefore(*a, m::SearchFold(a->Name), *b, m::SearchFold(b->Name), o);
    });
    std::string names;
    for (const auto* d : v) names += (names.empty() ? "" : ",") + d->Name;
    return names;
  };
  EXPECT_EQ(order(SortOrder::Server), "b lamp,Äpfel,a lamp,Zeta");
  // "Äpfel" folds to "apfel" and follows "a lamp" because a space sorts before a letter. By its
  // raw bytes it would come after "Zeta".
  EXPECT_EQ(order(SortOrder::Name), "a lamp,Äpfel,b lamp,Zeta");
  EXPECT_EQ(order(SortOrder::LastUpdate), "b lamp,a lamp,Äpfel,Zeta") << "never updated goes last";
  // Devices of one kind stay together, and the two lights are ordered by name: "a lamp" comes
  // first although the server lists it second.
  EXPECT_EQ(order(SortOrder::Kind), "Zeta,a lamp,b lamp,Äpfel");
  // Each order must survive being saved and read back; an unknown word gives no order at all.
  for (SortOrder o : {SortOrder::Server, SortOrder::Name, SortOrder::LastUpdate, SortOrder::Kind})
    EXPECT_EQ(m::SortOrderFromKey(m::SortOrderKey(o)), o);
  EXPECT_FALSE(m::SortOrderFromKey("size"));
}
