#pragma once
#include <nlohmann/json.hpp>

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zz {

// Keys come out in the order the record declares them.
using Json = nlohmann::ordered_json;

namespace json {

std::string dump_compact(const Json& value);
// Two-space indentation, as the stores are written.
std::string dump_pretty(const Json& value);
// Rejects malformed text and any object that holds one key twice
// ("duplicate field `name`").
Result<Json> parse_strict(std::string_view text);
// A store file's text: parse_strict, and besides text that is not valid UTF-8 and a
// leading byte-order mark (which the reader would skip) are refused as well.
Result<Json> parse_store(std::string_view text);

// A 32-bit float as the shortest decimal that reads back to the same value (1.0,
// 0.3); a float that is not finite is written as null.
Json float_value(float f);

// An optional value as the records write it: the value, or null when absent.
template <class T> Json nullable(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace json
} // namespace zz

// Field-by-field mapping for internal state (the simulated machine, test fixtures):
// every field is written; missing fields read as the type's defaults. Records of
// the program's own stores use strict readers instead.
#define ZZ_JSON_LENIENT(Type, ...)                                                                           \
    inline void to_json(::zz::Json& nlohmann_json_j, const Type& nlohmann_json_t) {                          \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                             \
    }                                                                                                        \
    inline void from_json(const ::zz::Json& nlohmann_json_j, Type& nlohmann_json_t) {                        \
        Type nlohmann_json_default_obj;                                                                      \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))              \
    }
