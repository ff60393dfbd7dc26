/*
 * Finds the English twin of a German error text by trying the frames in order and carrying the
 * variable middle over, translated by a recursive call where the frame is nested.
 */
#include "core/twin_text.hpp"

namespace zz {

std::optional<std::string> twin_error(std::string_view german, std::span<const ErrorFrame> frames) {
    using enum ErrorFrame::Detail;
    for (const auto& f : frames) {
        // Otherwise head and tail could overlap in a short text, and the unsigned length below
        // would wrap around.
        if (german.size() < f.de_head.size() + f.de_tail.size()) continue;
        if (!german.starts_with(f.de_head) || !german.ends_with(f.de_tail)) continue;
        const auto detail =
            german.substr(f.de_head.size(), german.size() - f.de_head.size() - f.de_tail.size());
        if (f.detail == none && !detail.empty()) continue;
        std::string middle(detail);
        if (f.detail == nested) {
            auto inner = twin_error(detail, frames);
            if (!inner) continue;
            middle = std::move(*inner);
        }
        return std::string(f.en_head) + middle + std::string(f.en_tail);
    }
    return std::nullopt;
}

} // namespace zz
