#pragma once
// A text for the page with its English twin (the page shows the twin when the user
// chose English), and the twins of error texts by their known frames.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zz {

struct TwinText {
    std::string de;
    std::string en;
};

// One known error text: the German text is `de_head` + detail + `de_tail`, its twin
// `en_head` + detail + `en_tail`.
struct ErrorFrame {
    enum class Detail {
        none,   // a fixed text: no detail
        kept,   // kept as it is (a path, a number, a text of Windows)
        nested, // an error text of the same table itself: the whole has a twin only when it has one
    };
    std::string_view de_head;
    std::string_view de_tail;
    std::string_view en_head;
    std::string_view en_tail;
    Detail detail = Detail::none;
};

// The English twin of an error text by the first frame that fits it; nothing when
// none does.
std::optional<std::string> twin_error(std::string_view german, std::span<const ErrorFrame> frames);

} // namespace zz
