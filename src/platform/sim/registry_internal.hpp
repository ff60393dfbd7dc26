#pragma once
// Where a key lies in the simulated registry's table.
#include "core/text.hpp"
#include "platform/registry.hpp"

#include <string>
#include <string_view>

namespace zz::sim {

// "HKEY_…\<subkey>"; the 32-bit view of HKLM\SOFTWARE lies below its WOW6432Node key,
// as on 64-bit Windows, and everything else is shared between the views.
inline std::string registry_key_path(platform::RegRoot root, std::string_view subkey,
                                     platform::RegView view) {
    std::string sub(subkey);
    if (view == platform::RegView::view32 && root == platform::RegRoot::local_machine &&
        text::starts_with_icase_ascii(sub, "SOFTWARE") && (sub.size() == 8 || sub[8] == '\\') &&
        !text::starts_with_icase_ascii(sub, "SOFTWARE\\WOW6432Node"))
        sub = "SOFTWARE\\WOW6432Node" + sub.substr(8);
    return std::string(root == platform::RegRoot::local_machine ? "HKEY_LOCAL_MACHINE"
                                                                : "HKEY_CURRENT_USER") +
           "\\" + sub;
}

} // namespace zz::sim
