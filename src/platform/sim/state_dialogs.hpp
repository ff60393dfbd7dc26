#pragma once
// The answers the simulated user gives to the system dialogs.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zz::sim {

struct DialogsState {
    // The folder pickers' answers, first first: a Windows path, or null for a cancel.
    // With none left a picker is cancelled.
    std::vector<std::optional<std::string>> folder_choices;
    std::vector<std::string> folder_titles; // the title of every picker shown
    // The open-file dialogs' answers, first first: the chosen Windows paths, or null
    // for a cancel. With none left a dialog is cancelled.
    std::vector<std::optional<std::vector<std::string>>> file_choices;
    std::vector<std::string> file_dialogs; // title, then " | " and the filter, per dialog shown
};

inline void to_json(Json& j, const DialogsState& s) {
    Json choices = Json::array();
    for (const auto& c : s.folder_choices)
        choices.push_back(c ? Json(*c) : Json(nullptr));
    Json files = Json::array();
    for (const auto& c : s.file_choices)
        files.push_back(c ? Json(*c) : Json(nullptr));
    j = Json{{"folder_choices", std::move(choices)},
             {"folder_titles", s.folder_titles},
             {"file_choices", std::move(files)},
             {"file_dialogs", s.file_dialogs}};
}

inline void from_json(const Json& j, DialogsState& s) {
    s = {};
    if (auto it = j.find("folder_choices"); it != j.end() && it->is_array())
        for (const auto& c : *it)
            s.folder_choices.push_back(c.is_string() ? std::optional(c.get<std::string>()) : std::nullopt);
    if (auto it = j.find("folder_titles"); it != j.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) s.folder_titles.push_back(t.get<std::string>());
    if (auto it = j.find("file_choices"); it != j.end() && it->is_array())
        for (const auto& c : *it) {
            if (!c.is_array()) {
                s.file_choices.emplace_back();
                continue;
            }
            std::vector<std::string> paths;
            for (const auto& p : c)
                if (p.is_string()) paths.push_back(p.get<std::string>());
            s.file_choices.emplace_back(std::move(paths));
        }
    if (auto it = j.find("file_dialogs"); it != j.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) s.file_dialogs.push_back(t.get<std::string>());
}

} // namespace zz::sim
