/*
 * Reads a device's section and rooms from its metadata first, falling back to its plain fields,
 * and turns values and type codes into numbers or text.
 */
#include "models/device.h"

namespace nidora::models {

std::string ListText(const TextList& list) {
  std::string out = "[";
  // The separator precedes every item but the first: "a", "b" give "[a b]", and an empty list
  // gives "[]".
  for (std::size_t i = 0; i < list.size(); ++i) out.append(i ? " " : "").append(list[i]);
  return out + "]";
}

std::optional<double> Value::AsNumber() const {
  if (const auto* i = AsInt()) return static_cast<double>(*i);
  if (const auto* d = AsFloat()) return *d;
  return std::nullopt;
}

std::string_view UserVariableTypeName(UserVariableType type) {
  switch (type) {
    case kUserVarInteger: return "Integer";
    case kUserVarFloat: return "Float";
    case kUserVarString: return "String";
    case kUserVarDate: return "Date";
    case kUserVarTime: return "Time";
    default: return "Unknown";
  }
}

Section SectionOf(const Device& d) {
  const std::string_view said = d.MetaText(kMetaSection);
  if (said == "utility") return Section::Utility;
  if (said == "weather") return Section::Weather;
  // Reached when the metadata holds neither word; a "sensor_wind" marked "utility" has already
  // returned Utility.
  const std::string_view t = d.Type;
  if (t == kTypeEnergyMeter || t == kTypePowerMeter || t == kTypeSolar) return Section::Utility;
  if (t == kTypeSensorWind || t == kTypeSensorRain || t == kTypeSensorUV || t == kTypeSensorVisibility ||
      t == kTypeSensorPressure)
    return Section::Weather;
  return Section::None;
}

bool InRoom(const Device& d, std::string_view roomID) {
  // Without this, an empty id would match devices whose Room is empty.
  if (roomID.empty()) return false;
  if (const Value* rooms = d.Meta(kMetaRooms); rooms && rooms->AsList()) {
    for (const std::string& id : *rooms->AsList())
      if (id == roomID) return true;
    // A list settles the answer even when empty; Room is not consulted.
    return false;
  }
  return d.Room == roomID;
}

void KeepRooms(Device& fresh, const Device& held) {
  // Either field present, even an empty list, counts as news and blocks the copy.
  if (!fresh.Room.empty() || fresh.Meta(kMetaRooms)) return;
  const Value* rooms = held.Meta(kMetaRooms);
  if (rooms) fresh.SetMeta(kMetaRooms, *rooms);
  fresh.Room = held.Room;
}

}  // namespace nidora::models
