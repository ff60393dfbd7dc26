#pragma once
#include <expected>
#include <string>

namespace zz {

// An operation's value or one error message.
template <class T> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

} // namespace zz
