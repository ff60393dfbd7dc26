#pragma once
// Icons in the notification area, and the clicks a test made on them that their
// program has not taken yet.
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zz::sim {

struct TrayMenuEntry {
    std::string id;
    std::string label;
};

struct TrayIconEntry {
    std::uint32_t pid = 0;
    std::string id;
    std::string tooltip;
    std::uint64_t picture_bytes = 0;
    std::vector<TrayMenuEntry> menu;
    bool menu_on_left_click = false;
};

// event: "left_down", "left_up", "right_down", "right_up", "double_click", "move",
// "menu" with the chosen item, or "end_session" (the user logs off).
struct TrayInput {
    std::string icon;
    std::string event;
    std::string item;
};

struct TrayState {
    std::vector<TrayIconEntry> icons;
    std::vector<TrayInput> inputs; // in click order
};

ZZ_JSON_LENIENT(TrayMenuEntry, id, label)
ZZ_JSON_LENIENT(TrayIconEntry, pid, id, tooltip, picture_bytes, menu, menu_on_left_click)
ZZ_JSON_LENIENT(TrayInput, icon, event, item)
ZZ_JSON_LENIENT(TrayState, icons, inputs)

} // namespace zz::sim
