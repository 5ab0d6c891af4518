/*
 * Reads a value as a double, trying the integer before the float, and turns user variable type
 * codes into names.
 */
#include "models/device.h"

namespace nidora::models {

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
    // Codes outside the five cases above still get a printable name.
    default: return "Unknown";
  }
}

}  // namespace nidora::models
