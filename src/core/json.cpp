/*
 * Parses JSON more strictly than the library does by itself and writes it in a compact or an
 * indented form. Store text passes its encoding checks first and then takes the same route as
 * other input, where a parser callback watches for repeated keys. Library exceptions from parsing
 * end here as Result errors.
 */
#include "core/json.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace zz::json {

Json float_value(float f) {
    if (!std::isfinite(f)) return nullptr;
    // Held as the double of that decimal, so that the writer prints exactly it.
    char buf[64];
    // A plain cast of 0.3f to double would print as 0.30000001192092896. Going through the
    // shortest text \"0.3\" gives the double that prints as 0.3.
    const auto printed = std::to_chars(buf, buf + sizeof(buf), f);
    double d = 0;
    std::from_chars(buf, printed.ptr, d);
    return d;
}

std::string dump_compact(const Json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8 in a string, where the default handler
    // would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_strict(std::string_view text) {
    // One key set per object still open, innermost last, so the same key in a nested or sibling
    // object is no duplicate.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool has_duplicate = false;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string()) {
                auto key = parsed.get<std::string>();
                // Only the first repeated key is kept for the message; parsing goes on regardless.
                if (!open_objects.back().insert(key).second && !has_duplicate) {
                    has_duplicate = true;
                    duplicate = key;
                }
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, true, false);
        if (has_duplicate) return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const Json::exception& e) {
        // A duplicate seen before the syntax error came first in the text, so it is the one
        // reported.
        if (has_duplicate) return fail("duplicate field `" + duplicate + "`");
        return fail(e.what());
    }
}

Result<Json> parse_store(std::string_view text) {
    if (!text::is_valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
    // The mark is itself valid UTF-8 and passes the check above, so it needs this test of its own.
    if (text.starts_with("\xEF\xBB\xBF")) return fail(std::string("expected value at line 1 column 1"));
    return parse_strict(text);
}

} // namespace zz::json
