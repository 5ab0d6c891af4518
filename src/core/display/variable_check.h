#pragma once

#include <string>
#include <vector>

#include "models/device.h"

namespace nidora::display {

// What keeps `value` from being a variable of `type` the way the server
// checks it, in the catalogue's words (what is wrong, what to type); empty
// when the server takes it. Integers fit 32 bits; floats use a point;
// dates are DD/MM/YYYY and must exist; times are HH:MM on a 24-hour clock;
// texts may be anything, also empty.
std::string CheckVariableValue(models::UserVariableType type, const std::string& value);

// What keeps `name` from naming a new variable: empty, or taken by one of
// `existing`; empty when it is free.
std::string CheckVariableName(const std::string& name, const std::vector<models::UserVariable>& existing);

// What a value of `type` looks like, for an empty field ("e.g. 42",
// "DD/MM/YYYY").
std::string VariableValueHint(models::UserVariableType type);

// The type's name in the catalogue's words ("Integer", "Numero intero").
std::string VariableTypeText(models::UserVariableType type);

}  // namespace nidora::display
