#pragma once
// The simulated machine's power plans and boot entry, as powercfg.exe and bcdedit.exe
// read and change them.
#include "core/json.hpp"

#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct PowerPlanState {
    std::string guid; // lower case
    std::string name;
    // "<subgroup> <setting>" -> the AC value index written with /setacvalueindex
    std::map<std::string, std::string> ac_values;
};

struct PowerState {
    // No plans: the simulated powercfg.exe does not answer (only scripts do).
    std::vector<PowerPlanState> plans;
    std::string active; // guid of the active plan
    // The plans /duplicatescheme makes get these GUIDs in turn.
    std::vector<std::string> duplicate_guids;
    // The {current} boot entry's values as bcdedit lists them; `answers` false: the
    // simulated bcdedit.exe does not answer (only scripts do).
    bool boot_entry_answers = false;
    std::map<std::string, std::string> boot_entry;
};

ZZ_JSON_LENIENT(PowerPlanState, guid, name, ac_values)
ZZ_JSON_LENIENT(PowerState, plans, active, duplicate_guids, boot_entry_answers, boot_entry)

} // namespace zz::sim
