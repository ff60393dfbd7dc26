#pragma once
// System-wide shortcuts: who registered which, what other programs hold, and the
// presses a test made that no thread has taken yet.
#include "core/json.hpp"

#include <cstdint>
#include <vector>

namespace zz::sim {

struct HotkeyRegistration {
    std::uint32_t pid = 0;
    std::uint32_t thread_id = 0;
    int id = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t virtual_key = 0;
};

struct HotkeyCombo {
    std::uint32_t modifiers = 0; // MOD_NOREPEAT does not take part in a match
    std::uint32_t virtual_key = 0;
};

struct HotkeyState {
    std::vector<HotkeyRegistration> registered;
    std::vector<HotkeyCombo> held_by_others;
    std::vector<HotkeyCombo> pressed; // in press order
};

ZZ_JSON_LENIENT(HotkeyRegistration, pid, thread_id, id, modifiers, virtual_key)
ZZ_JSON_LENIENT(HotkeyCombo, modifiers, virtual_key)
ZZ_JSON_LENIENT(HotkeyState, registered, held_by_others, pressed)

} // namespace zz::sim
