/*
 * Stands in for the Windows file and folder dialogs by replaying answers queued in the simulated
 * machine. Each call records what it was asked to show, then takes the oldest queued choice. An
 * empty queue acts as a cancelled dialog, which is a success holding an empty optional and not an
 * error.
 */
#include "platform/dialogs.hpp"

#include "core/text.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) {
    std::optional<std::string> choice;
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        // Both pickers share this fault name. On a fault the title is not recorded and the queued
        // choice stays for the next call.
        fault = sim::take_fault(m, "IFileOpenDialog::Show");
        if (fault) return;
        m.dialogs.folder_titles.emplace_back(title);
        if (!m.dialogs.folder_choices.empty()) {
            // The choice is copied out before the erase, which destroys the front element.
            choice = m.dialogs.folder_choices.front();
            m.dialogs.folder_choices.erase(m.dialogs.folder_choices.begin());
        }
    });
    if (fault) return fail(os_error_text(fault));
    if (!choice) return std::optional<std::filesystem::path>{};
    // The dialog hands out the Windows path the user chose.
    return std::optional(text::path_from_utf8(*choice));
}

Result<std::optional<std::vector<std::filesystem::path>>> pick_open_files(std::string_view title,
                                                                          std::string_view filter_name,
                                                                          std::string_view filter_patterns) {
    std::optional<std::vector<std::string>> choice;
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "IFileOpenDialog::Show");
        if (fault) return;
        // Recorded as one line, for example "Open | Images (*.png)".
        m.dialogs.file_dialogs.push_back(std::string(title) + " | " + std::string(filter_name) + " (" +
                                         std::string(filter_patterns) + ")");
        if (!m.dialogs.file_choices.empty()) {
            choice = m.dialogs.file_choices.front();
            m.dialogs.file_choices.erase(m.dialogs.file_choices.begin());
        }
    });
    if (fault) return fail(os_error_text(fault));
    // Cancelling differs from a queued empty list, which comes back as a present but empty vector.
    if (!choice) return std::optional<std::vector<std::filesystem::path>>{};
    std::vector<std::filesystem::path> paths;
    for (const auto& p : *choice)
        paths.push_back(text::path_from_utf8(p));
    return std::optional(std::move(paths));
}

} // namespace zz::platform
