/*
 * Builds the error messages for strict JSON reading and steps a RecordReader through a record's
 * fields. The reader holds one position that moves by one with each field asked for, so calls must
 * follow the order of the key list. An object is searched by the key at that position, an array is
 * indexed by it. The first error is kept and makes later steps yield nothing.
 */
#include "core/strict_read.hpp"

#include <cmath>

namespace zz::json {

std::string describe_unexpected(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
        return "string " + dump_compact(v);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "byte array";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return "invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

Result<float> read_finite_float(const Json& v) {
    // Read<float> narrows from double, so 1e39 arrives here as infinity although the JSON number
    // itself was finite.
    auto f = Read<float>::from(v);
    if (f && !std::isfinite(*f)) return fail(invalid_value(v, Read<float>::name()));
    return f;
}

RecordReader::RecordReader(const Json& value, std::string_view record,
                           std::initializer_list<std::string_view> keys, std::size_t min_array_length)
    : value_(value), record_(record), keys_(keys) {
    // value_ is a reference, so the JSON value must outlive the reader. Only arrays have their
    // length checked; objects may hold extra or missing keys at this point.
    if (!value_.is_object() && !value_.is_array())
        error_ = invalid_type(value_, "struct " + record_);
    else if (value_.is_array() && (value_.size() > keys_.size() || value_.size() < min_array_length))
        error_ = length_message();
}

const Json* RecordReader::next_field() {
    // The position moves even when the field is absent, which keeps later fields matched to their
    // own keys.
    const std::size_t i = index_++;
    if (error_ || i >= keys_.size()) return nullptr;
    // Null here means an array that ends early; the caller decides whether that is an error or
    // leaves the default.
    if (value_.is_array()) return i < value_.size() ? &value_[i] : nullptr;
    auto it = value_.find(keys_[i]);
    return it == value_.end() ? nullptr : &*it;
}

std::string RecordReader::length_message() const {
    return "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
           std::to_string(keys_.size()) + " elements";
}

std::string RecordReader::missing_message() const {
    if (value_.is_array()) return length_message();
    // next_field has already moved on, so index_ - 1 is the field just asked for. That holds while
    // no more fields are requested than there are keys.
    return "missing field `" + std::string(keys_[index_ - 1]) + "`";
}

} // namespace zz::json
