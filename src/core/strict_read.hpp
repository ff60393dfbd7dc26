#pragma once
// Typed reading of parsed JSON with the strict rules of the program's stores and
// command arguments: integers must fit their width exactly, floats never pass for
// integers, a record is an object (unknown keys skipped) or an array of its values
// in field order. Messages follow the wording of serde_json, which the page and
// earlier stores were written against.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zz::json {

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Read<T>::from(value) gives the T or the reader's message; Read<T>::name() is the
// type's label ("u32", "optional bool", a record's name). Records specialise it.
template <class T> struct Read;

template <> struct Read<bool> {
    static Result<bool> from(const Json& v) {
        if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
    static std::string name() { return "bool"; }
};

template <> struct Read<std::string> {
    static Result<std::string> from(const Json& v) {
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
    static std::string name() { return "text"; }
};

namespace detail {
template <class T> constexpr std::string_view integer_label() {
    if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else
        return "integer";
}
} // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Read<T> {
    static Result<T> from(const Json& v) {
        constexpr auto label = detail::integer_label<T>();
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return fail(invalid_value(v, label));
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            const auto s = v.get<std::int64_t>();
            // A value built in code may hold a positive number as signed.
            if constexpr (std::is_unsigned_v<T>) {
                if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
                    return fail(invalid_value(v, label));
            } else {
                if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    return fail(invalid_value(v, label));
            }
            return static_cast<T>(s);
        }
        return fail(invalid_type(v, label));
    }
    static std::string name() { return std::string(detail::integer_label<T>()); }
};

template <> struct Read<float> {
    static Result<float> from(const Json& v) {
        if (!v.is_number()) return fail(invalid_type(v, "f32"));
        return static_cast<float>(v.get<double>());
    }
    static std::string name() { return "f32"; }
};

// As Read<float>, but a number beyond the 32-bit float range is refused rather than
// read as infinity: a float that is not finite is written as null, which the same
// reader would refuse when the value comes back.
Result<float> read_finite_float(const Json& value);

template <> struct Read<double> {
    static Result<double> from(const Json& v) {
        if (!v.is_number()) return fail(invalid_type(v, "f64"));
        return v.get<double>();
    }
    static std::string name() { return "f64"; }
};

// Missing or null is "no value".
template <class T> struct Read<std::optional<T>> {
    static Result<std::optional<T>> from(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Read<T>::from(v);
        if (!inner) return fail(inner.error());
        return std::optional<T>(std::move(*inner));
    }
    static std::string name() { return "optional " + Read<T>::name(); }
};

template <class T> struct Read<std::vector<T>> {
    static Result<std::vector<T>> from(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = Read<T>::from(element);
            if (!item) return fail(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
    static std::string name() { return "list of " + Read<T>::name(); }
};

template <class A, class B> struct Read<std::pair<A, B>> {
    static Result<std::pair<A, B>> from(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a tuple of size 2"));
        if (v.size() != 2)
            return fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
        auto a = Read<A>::from(v[0]);
        if (!a) return fail(a.error());
        auto b = Read<B>::from(v[1]);
        if (!b) return fail(b.error());
        return std::pair<A, B>(std::move(*a), std::move(*b));
    }
    static std::string name() { return "[" + Read<A>::name() + ", " + Read<B>::name() + "]"; }
};

// Label as a template argument, for ReadBy.
template <std::size_t N> struct Label {
    char text[N];
    constexpr Label(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// Read<T> for a type that has its own reading function:
// `template <> struct Read<Config> : ReadBy<Config, read_config, "Config"> {};`
template <class T, auto read, Label label> struct ReadBy {
    static Result<T> from(const Json& v) { return read(v); }
    static std::string name() { return label.text; }
};

// Reads a record's fields one after the other, in declared order; the first problem
// is kept and every later read does nothing. Each field is read with Read<T> or with
// the reading function given.
class RecordReader {
  public:
    // An array form shorter than min_array_length is refused before any field is
    // read, with the same length message as one that is too long.
    RecordReader(const Json& value, std::string_view record, std::initializer_list<std::string_view> keys,
                 std::size_t min_array_length = 0);

    template <class T, class F> RecordReader& required(T& out, F&& read) {
        const Json* field = next_field();
        if (error_) return *this;
        if (!field) {
            error_ = missing_message();
            return *this;
        }
        assign(*field, out, read);
        return *this;
    }
    template <class T> RecordReader& required(T& out) { return required(out, Read<T>::from); }

    // A missing field leaves out as it is (its default); null counts as missing
    // only where T is an optional.
    template <class T, class F> RecordReader& optional(T& out, F&& read) {
        const Json* field = next_field();
        if (error_ || !field) return *this;
        assign(*field, out, read);
        return *this;
    }
    template <class T> RecordReader& optional(T& out) { return optional(out, Read<T>::from); }

    // A missing or null field leaves out as it is, whatever T is.
    template <class T> RecordReader& optional_or_null(T& out) {
        const Json* field = next_field();
        if (error_ || !field || field->is_null()) return *this;
        assign(*field, out, Read<T>::from);
        return *this;
    }

    const std::optional<std::string>& error() const { return error_; }

    template <class T> Result<T> finish(T value) const {
        if (error_) return fail(*error_);
        return value;
    }

  private:
    template <class T, class F> void assign(const Json& field, T& out, F& read) {
        auto got = read(field);
        if (!got)
            error_ = got.error();
        else
            out = std::move(*got);
    }
    const Json* next_field();
    std::string length_message() const;
    std::string missing_message() const;

    const Json& value_;
    std::string record_;
    std::vector<std::string_view> keys_;
    std::size_t index_ = 0;
    std::optional<std::string> error_;
};

} // namespace zz::json
