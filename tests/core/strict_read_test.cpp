/*
 * Checks the strict reading of JSON into C++ types: exact integer ranges, the wording of errors,
 * and records given as object or array. Text goes through parse_strict into a Json value, which
 * Read<T>::from then turns into a T or an error string. Point and Range join this scheme by
 * specialising Read, one by hand and one through ReadBy, and both collect their fields with a
 * RecordReader. Range holds a Point, so an error of the nested reader comes out through the outer
 * one.
 */
#include "core/strict_read.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zz;
using json::Read;

namespace {

// A text that does not parse is recorded as a failure, and a null Json stands in so that the test
// can go on.
Json parse(std::string_view text) {
    auto v = json::parse_strict(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

// Success comes back as "<ok>", so a value accepted by mistake shows up as a plain string mismatch
// and error() is not asked of a good result.
template <class T> std::string error_of(std::string_view text) {
    auto r = Read<T>::from(parse(text));
    return r ? std::string("<ok>") : r.error();
}

struct Point {
    std::uint32_t x = 0;
    std::optional<std::string> label;
    std::vector<std::int32_t> path;
};

} // namespace

template <> struct zz::json::Read<Point> {
    static Result<Point> from(const Json& v) {
        Point p;
        // The calls below carry no names: the first belongs to "x", the second to "label", the
        // third to "path". The list and the chain must keep the same order, which is also the
        // order of the array form.
        RecordReader r(v, "Point", {"x", "label", "path"});
        r.required(p.x).optional(p.label).optional(p.path);
        return r.finish(std::move(p));
    }
    static std::string name() { return "Point"; }
};

TEST(StrictRead, IntegersFitTheirWidthExactly) {
    EXPECT_EQ(*Read<std::uint32_t>::from(parse("4294967295")), 4294967295u);
    EXPECT_EQ(*Read<std::int32_t>::from(parse("-2147483648")), INT32_MIN);
    EXPECT_EQ(*Read<std::uint64_t>::from(parse("18446744073709551615")), UINT64_MAX);
    // 4294967296 is one more than 32 bits hold. It is still an integer, so the value is blamed;
    // 12.5 and even 1.0 are floating point and the type is blamed.
    EXPECT_EQ(error_of<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(error_of<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(error_of<std::uint32_t>("12.5"), "invalid type: floating point `12.5`, expected u32");
    EXPECT_EQ(error_of<std::uint32_t>("1.0"), "invalid type: floating point `1.0`, expected u32");
    EXPECT_EQ(error_of<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(error_of<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(error_of<std::uint64_t>("\"5\""), "invalid type: string \"5\", expected u64");
    EXPECT_EQ(error_of<std::uint64_t>("true"), "invalid type: boolean `true`, expected u64");
}

TEST(StrictRead, OtherScalarsAndContainers) {
    EXPECT_FLOAT_EQ(*Read<float>::from(parse("3")), 3.0f);
    EXPECT_EQ(error_of<float>("null"), "invalid type: null, expected f32");
    EXPECT_EQ(error_of<bool>("null"), "invalid type: null, expected a boolean");
    EXPECT_EQ(error_of<std::string>("[]"), "invalid type: sequence, expected a string");
    // The star unwraps only the Result. What is checked is that the optional inside is empty, not
    // that reading failed or gave false.
    EXPECT_FALSE(*Read<std::optional<bool>>::from(parse("null")));
    // The optional adds nothing to the message: a value that is not null is judged, and named, as
    // the inner type.
    EXPECT_EQ(error_of<std::optional<bool>>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_of<std::vector<std::uint32_t>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(error_of<std::vector<std::uint32_t>>("[1,-2]"), "invalid value: integer `-2`, expected u32");
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(*Read<Pair>::from(parse("[1,2]")), Pair(1, 2));
    EXPECT_EQ(error_of<Pair>("[1,2,3]"), "invalid length 3, expected a tuple of size 2");
    EXPECT_EQ(Read<std::optional<std::vector<std::uint32_t>>>::name(), "optional list of u32");
}

TEST(StrictRead, RecordsInObjectAndArrayForm) {
    // Keys may come in any order and unknown ones are skipped with all they contain, so the inner
    // "x" does not disturb the outer 7.
    auto p = Read<Point>::from(parse(R"({"path":[-1],"x":7,"other":{"x":"ignored"}})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->x, 7u);
    EXPECT_FALSE(p->label);
    EXPECT_EQ(p->path, std::vector<std::int32_t>{-1});
    // Two elements are enough for three fields: "path" is optional and keeps its empty default.
    p = Read<Point>::from(parse(R"([7, "a"])"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->label, "a");
    EXPECT_TRUE(p->path.empty());

    EXPECT_EQ(error_of<Point>(R"({"label":"a"})"), "missing field `x`");
    // An optional field may be absent, but null is still a wrong type for a plain vector.
    EXPECT_EQ(error_of<Point>(R"({"x":1,"path":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of<Point>("[]"), "invalid length 0, expected struct Point with 3 elements");
    // Surplus array elements are an error, unlike unknown keys, since a position has no name by
    // which it could be skipped.
    EXPECT_EQ(error_of<Point>("[1,null,[],4]"), "invalid length 4, expected struct Point with 3 elements");
    EXPECT_EQ(error_of<Point>("\"p\""), "invalid type: string \"p\", expected struct Point");
    // The parser itself refuses the repeated key, before a reader sees the record, so error_of is
    // of no use here.
    EXPECT_EQ(json::parse_strict(R"({"x":1,"x":2})").error(), "duplicate field `x`");
}

namespace {

// The defaults matter to the tests. An origin of x = 3 differs from Point's own 0, which shows
// whether the record's default survived or a fresh Point took its place.
struct Range {
    float low = 0;
    float high = 1;
    std::optional<std::uint8_t> step;
    Point origin{.x = 3};
};

Result<Range> read_range(const Json& v) {
    Range r;
    // The last argument is the shortest array accepted: low, high and step must be there, while
    // origin may be left off. The error still names the full 4 elements.
    json::RecordReader reader(v, "Range", {"low", "high", "step", "origin"}, 3);
    reader.required(r.low, json::read_finite_float)
        .optional(r.high, json::read_finite_float)
        .required(r.step)
        .optional_or_null(r.origin);
    return reader.finish(std::move(r));
}

} // namespace

// The name given here is also what composed names are built from, as in "list of Range".
template <> struct zz::json::Read<Range> : ReadBy<Range, read_range, "Range"> {};

TEST(StrictRead, RecordOptionsForStoredSettings) {
    EXPECT_EQ(Read<Range>::name(), "Range");
    EXPECT_EQ(Read<std::vector<Range>>::name(), "list of Range");

    // Too short an array is refused before its first field is looked at.
    EXPECT_EQ(error_of<Range>(R"(["a", 1])"), "invalid length 2, expected struct Range with 4 elements");
    // Three elements pass the length check, so now the first field is read and its type is
    // reported.
    EXPECT_EQ(error_of<Range>(R"(["a", 1, null])"), "invalid type: string \"a\", expected f32");
    auto r = Read<Range>::from(parse("[0.5, 2, 4]"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->step, 4);
    EXPECT_EQ(r->origin.x, 3u);

    // A float beyond the 32-bit range is refused where the reader asks for a finite one.
    EXPECT_EQ(error_of<Range>(R"({"low":1e39,"step":null})"),
              "invalid value: floating point `1e+39`, expected f32");
    EXPECT_EQ(error_of<Range>(R"({"low":0,"high":-1e39,"step":null})"),
              "invalid value: floating point `-1e+39`, expected f32");
    // The plain float reader lets 1e39 become infinity. The finite check comes only from
    // read_finite_float.
    EXPECT_TRUE(std::isinf(*Read<float>::from(parse("1e39"))));

    // Null keeps the default of a field that is no optional.
    r = Read<Range>::from(parse(R"({"low":0,"step":1,"origin":null})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->origin.x, 3u);
    EXPECT_EQ(error_of<Range>(R"({"low":0,"step":1,"origin":[]})"),
              "invalid length 0, expected struct Point with 3 elements");
    // step is an optional read with required(): null is accepted as "no value", but the key has to
    // be present.
    EXPECT_EQ(error_of<Range>(R"({"low":0})"), "missing field `step`");

    // Values built in code hold positive numbers as signed integers.
    EXPECT_EQ(Read<std::uint8_t>::from(Json(std::int64_t{300})).error(),
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(*Read<std::uint8_t>::from(Json(std::int64_t{255})), 255);
}
