/*
 * Looks for links in a path by climbing its parents.
 */
#include "platform/files.hpp"

namespace zz::platform {

bool path_free_of_reparse_points(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    for (;;) {
        if (auto a = path_attributes(p); a && a->reparse_point) return false;
        auto parent = p.parent_path();
        // A root is its own parent; a relative path runs empty.
        if (parent.empty() || parent == p) return true;
        p = std::move(parent);
    }
}

} // namespace zz::platform
