// The NUT variables of a unit, from its cached identification and device
// data. A variable appears only when the unit's family fills the field it
// comes from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cache.h"

namespace bridge {

struct NutVar {
    std::string name;
    std::string value;
    bool number = false;
};
using NutVars = std::vector<NutVar>;

// The variables of a unit, sorted by name. `fsd` adds FSD to ups.status.
NutVars UnitVariables(const bridge::Unit& unit, const UnitEntry& entry, bool fsd);
// The ups.status words of a unit (without FSD); `alarm` gets the alarm text
// when the status carries ALARM.
std::string StatusWords(unsigned device_type, const unsigned char* block, std::string& alarm);
// A short description of a variable, or "Unavailable".
const char* VariableDescription(const std::string& name);

} // namespace bridge
