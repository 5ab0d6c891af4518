#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "models/device.h"
#include "models/energy.h"
#include "models/graph.h"

namespace nidora::backend::domoticz {

// Calls `each(key, value)` for every member of the answer's top-level
// object; false when the answer is no JSON object.
template <typename Fn>
bool ForEachMember(const std::string& body, Fn&& each) {
  base::json::ParserLease parser;
  std::string repaired;
  auto root = base::json::ParseLenient(*parser, body, repaired);
  if (!root || root->type() != simdjson::dom::element_type::OBJECT) return false;
  const simdjson::dom::object obj = root->get_object().value_unsafe();
  for (const auto field : obj) each(field.key, field.value);
  return true;
}

// The same for the text members only.
template <typename Fn>
bool ForEachTextMember(const std::string& body, Fn&& each) {
  return ForEachMember(body, [&](std::string_view key, simdjson::dom::element value) {
    if (value.type() == simdjson::dom::element_type::STRING) each(key, value.get_string().value_unsafe());
  });
}

// The "status" and "message" members of an answer, when it is a JSON object.
struct AnswerStatus {
  std::string status;
  std::string message;
};
std::optional<AnswerStatus> ReadAnswerStatus(const std::string& body);

// The server's refusal in an answer of status 200 ("status" "ERR" or
// "ERROR"): a wrong passcode (kWrongCode) or any other (kRefusedAnswer).
std::optional<base::Error> AnswerRefusal(const std::string& body);
std::optional<base::Error> AnswerRefusal(const AnswerStatus& status);

// The server's answers that are not device lists, decoded. Each reads the
// answer's "result" (absent: nothing) and fails with the JSON error of the
// first member it cannot read.

// A light, text or scene log: at most `count` events, newest first as the
// server lists them.
base::Result<std::vector<models::DeviceEvent>> DecodeLog(const std::string& body, int count);
// getscenes: scenes and groups.
base::Result<std::vector<models::DeviceGroup>> DecodeScenes(const std::string& body);
// getplans: the rooms in the answer's order, without the hidden ones (a
// name that starts with "$", such as "$Hidden Devices").
base::Result<std::vector<models::Room>> DecodeRooms(const std::string& body);
// graph: the points of a sensor's history, each value the server gave
// (numbers and numeric texts alike) under its key, in time order (the
// power samples and hourly use of a meter come interleaved); an answer
// without "result" is no points. Time and memory follow the answer's size:
// at most models::kMaxGraphKeys keys are read, and an answer of more than
// `maxPoints` points is refused (kind models::kGraphTooLarge).
base::Result<models::GraphData> DecodeGraph(const std::string& body,
                                            std::size_t maxPoints = models::kMaxGraphPoints);
// getenergydashboarddevices: the meters of the server's energy dashboard
// ("result" → "ESettings", idx numbers, 0 for none); none set: an empty set.
base::Result<models::EnergyMeters> DecodeEnergyMeters(const std::string& body);
// getcosts: the prices (the server keeps them as integers, ten thousandths
// of the currency); none when every price is 0. `currency` is the server's
// sign (getconfig's "CurrencySign").
base::Result<std::optional<models::EnergyTariffs>> DecodeTariffs(const std::string& body, const std::string& currency);
// getuservariables / getuservariable.
base::Result<std::vector<models::UserVariable>> DecodeUserVariables(const std::string& body);

}  // namespace nidora::backend::domoticz
