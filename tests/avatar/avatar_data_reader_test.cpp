// The avatar data reader: every failure is the JSON library's own exception
// with its exact message; the accepted forms append exactly the points they hold.
#include "avatar_lists.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace avatar_test {
namespace {

// Expected for 1e39 and -1e39, which fit a double but lie beyond the range of float.
constexpr float inf = std::numeric_limits<float>::infinity();
// Shared by the missing and the empty file: one that cannot be opened looks to the parser like
// input without a single byte.
constexpr const char* empty_input_message =
    "[json.exception.parse_error.101] parse error at line 1, column 1: attempting to parse an empty "
    "input; check that your input string or stream contains the expected JSON";

struct FailureCase {
    const char* name;
    // An empty string is a different case from nullopt: the file then exists and holds nothing.
    std::optional<std::string> content;  // nullopt: no file at all
    // Compared in full, including the position and the exception id, so a JSON library that words
    // its errors differently fails these rows although the reader is unchanged.
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailure, RaisesTheJsonLibrarysMessage) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir.path() / "avatar_parsed_data.json";
    // Without content the path still points into an existing directory, so the file itself is the
    // one thing missing.
    if (c.content) dir.write(path.filename(), *c.content);

    AvatarLists lists;
    try {
        lists.load(path.string());
        // FAIL returns from the test body and throws nothing by default, so the handler below does
        // not mistake it for an exception of the reader.
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        // One side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(e.what(), c.message);
    }
}

// The feet and the skeleton fail differently: the number 5 gives error 302 for a foot, which is
// read as an array, but 305 for the skeleton, which is indexed directly. Coordinates are read in
// order, so [1, null] fails on the null at index 1 before the missing index 2 is reached. In
// third_point_short the bad point [7] raises an error although an entry supplies two points, so
// the points of an entry are converted before the first two are taken.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFailure,
    ::testing::Values(
        FailureCase{"missing_file", std::nullopt, empty_input_message},
        FailureCase{"empty_file", "", empty_input_message},
        FailureCase{"whitespace_only", " \n",
                    "[json.exception.parse_error.101] parse error at line 2, column 1: syntax error "
                    "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        FailureCase{"comment", "// avatar\n{}",
                    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
                    "while parsing value - invalid literal; last read: '/'"},
        FailureCase{"comment_after_member", "{\"skeleton\": [] /* x */}",
                    "[json.exception.parse_error.101] parse error at line 1, column 17: syntax "
                    "error while parsing object - invalid literal; last read: '\"skeleton\": [] /'; "
                    "expected '}'"},
        FailureCase{"broken_byte_order_mark", "\xEF\xBB{}",
                    "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error "
                    "while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: "
                    "'\xEF\xBB{'"},
        FailureCase{"number_overflow", "{\"skeleton\": [[1e400, 0, 0]]}",
                    "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        FailureCase{"document_empty_array", "[]",
                    "[json.exception.type_error.305] cannot use operator[] with a string argument "
                    "with array"},
        FailureCase{"document_string", "\"avatar\"",
                    "[json.exception.type_error.305] cannot use operator[] with a string argument "
                    "with string"},
        FailureCase{"document_number", "5",
                    "[json.exception.type_error.305] cannot use operator[] with a string argument "
                    "with number"},
        FailureCase{"document_boolean", "true",
                    "[json.exception.type_error.305] cannot use operator[] with a string argument "
                    "with boolean"},
        FailureCase{"foot_member_number", "{\"left_foot_vertex\": 5}",
                    "[json.exception.type_error.302] type must be array, but is number"},
        FailureCase{"entry_object", "{\"right_foot_vertex\": [{\"a\": [1, 2, 3]}]}",
                    "[json.exception.type_error.302] type must be array, but is object"},
        FailureCase{"points_instead_of_entries", "{\"left_foot_vertex\": [[1, 2, 3], [4, 5, 6]]}",
                    "[json.exception.type_error.302] type must be array, but is number"},
        FailureCase{"point_null", "{\"left_foot_vertex\": [[[1, 2, 3], null]]}",
                    "[json.exception.type_error.302] type must be array, but is null"},
        FailureCase{"third_point_short", "{\"left_foot_vertex\": [[[1, 2, 3], [4, 5, 6], [7]]]}",
                    "[json.exception.out_of_range.401] array index 1 is out of range"},
        FailureCase{"point_of_two", "{\"left_foot_vertex\": [[[1, 2, 3], [4, 5]]]}",
                    "[json.exception.out_of_range.401] array index 2 is out of range"},
        FailureCase{"point_empty", "{\"left_foot_vertex\": [[[], [4, 5, 6]]]}",
                    "[json.exception.out_of_range.401] array index 0 is out of range"},
        FailureCase{"entry_of_one_point", "{\"left_foot_vertex\": [[[1, 2, 3]]]}",
                    "[json.exception.out_of_range.401] array index 1 is out of range"},
        FailureCase{"entry_empty", "{\"right_foot_vertex\": [[]]}",
                    "[json.exception.out_of_range.401] array index 0 is out of range"},
        FailureCase{"joint_of_two", "{\"skeleton\": [[1, 2, 3], [1, 2]]}",
                    "[json.exception.out_of_range.401] array index 2 is out of range"},
        FailureCase{"joint_empty", "{\"skeleton\": [[]]}",
                    "[json.exception.out_of_range.401] array index 0 is out of range"},
        FailureCase{"coordinate_string", "{\"left_foot_vertex\": [[[1, \"1.5\", 3], [4, 5, 6]]]}",
                    "[json.exception.type_error.302] type must be number, but is string"},
        FailureCase{"joint_coordinate_null_before_missing", "{\"skeleton\": [[1, null]]}",
                    "[json.exception.type_error.302] type must be number, but is null"},
        FailureCase{"skeleton_number", "{\"skeleton\": 5}",
                    "[json.exception.type_error.305] cannot use operator[] with a numeric argument "
                    "with number"},
        FailureCase{"joint_null", "{\"skeleton\": [null]}",
                    "[json.exception.type_error.305] cannot use operator[] with a numeric argument "
                    "with null"},
        FailureCase{"joint_object", "{\"skeleton\": [{\"x\": 1, \"y\": 2, \"z\": 3}]}",
                    "[json.exception.type_error.305] cannot use operator[] with a numeric argument "
                    "with object"}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// Every list starts with one point of its own, which must stay in front.
AvatarLists seeded() {
    // The order is left first, left second, right first, right second, joints. The values differ
    // from list to list, so a list that was replaced, cleared or swapped with another shows up in
    // the comparison.
    return {{{-1, -1, -1}}, {{-2, -2, -2}}, {{-3, -3, -3}}, {{-4, -4, -4}}, {{-5, -5, -5}}};
}

struct AcceptedCase {
    const char* name;
    std::string content;
    // Holds the new points alone, in the field order of AvatarLists; the test puts the seeded
    // points in front before it compares.
    AvatarLists appended;  // what follows the seeded points
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class ReaderAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(ReaderAccepts, AppendsThePointsAfterExistingOnes) {
    const AcceptedCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir.write("avatar_parsed_data.json", c.content);

    AvatarLists lists = seeded();
    // An assertion and not an expectation, since after an exception the lists may be half filled
    // and comparing them would say little.
    ASSERT_NO_THROW(lists.load(path.string()));

    // Built from a second seeded() and not from the loaded lists, so that a seeded point the
    // reader lost or moved is noticed.
    AvatarLists expected = seeded();
    const auto append = [](Points& to, const Points& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(expected.left_foot_first, c.appended.left_foot_first);
    append(expected.left_foot_second, c.appended.left_foot_second);
    append(expected.right_foot_first, c.appended.right_foot_first);
    append(expected.right_foot_second, c.appended.right_foot_second);
    append(expected.skeleton_joints, c.appended.skeleton_joints);
    EXPECT_EQ(lists, expected);
}

// An entry gives its first point to the foot's first list and its second to the other: in
// all_members the right foot's entries yield 0.5 and 2 in one, 1.5 and 3 in the other. Parsing
// stops after the first document, so trailing text is not read. Objects are walked in key order,
// which puts "a" before "z" although "z" is written first. Booleans count as 1 and 0, and surplus
// points or coordinates are skipped. 16777217 is 2^24 + 1, which float cannot hold, and becomes
// 16777216.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderAccepts,
    ::testing::Values(
        AcceptedCase{"null_document", "null", {}},
        AcceptedCase{"empty_object", "{}", {}},
        AcceptedCase{"null_members", R"({"left_foot_vertex": null, "skeleton": null, "other": 5})", {}},
        AcceptedCase{"all_members",
                     R"({"skeleton": [[7, 8, 9]],
                         "right_foot_vertex": [[[0.5, 0, 0], [1.5, 0, 0]], [[2, 0, 0], [3, 0, 0]]],
                         "left_foot_vertex": [[[1, 2, 3], [4, 5, 6]]]})",
                     {{{1, 2, 3}}, {{4, 5, 6}}, {{0.5f, 0, 0}, {2, 0, 0}}, {{1.5f, 0, 0}, {3, 0, 0}}, {{7, 8, 9}}}},
        AcceptedCase{"byte_order_mark", "\xEF\xBB\xBF{\"skeleton\": [[1, 2, 3]]}",
                     {{}, {}, {}, {}, {{1, 2, 3}}}},
        AcceptedCase{"trailing_text", "{\"skeleton\": [[1, 2, 3]]} {\"skeleton\": [[9, 9, 9]]} /* garbage",
                     {{}, {}, {}, {}, {{1, 2, 3}}}},
        AcceptedCase{"objects_as_sequences_in_key_order",
                     R"({"skeleton": {"b": [4, 5, 6], "a": [1, 2, 3]},
                         "left_foot_vertex": {"z": [[1, 1, 1], [2, 2, 2]], "a": [[3, 3, 3], [4, 4, 4]]}})",
                     {{{3, 3, 3}, {1, 1, 1}}, {{4, 4, 4}, {2, 2, 2}}, {}, {}, {{1, 2, 3}, {4, 5, 6}}}},
        AcceptedCase{"booleans_and_extra_elements",
                     R"({"left_foot_vertex": [[[true, false, 7], [1, 2, 3, "ignored"], [5, 6, 7]]],
                         "skeleton": [[false, true, -2, null]]})",
                     {{{1, 0, 7}}, {{1, 2, 3}}, {}, {}, {{0, 1, -2}}}},
        AcceptedCase{"float_rounding_and_range",
                     R"({"skeleton": [[16777217, 1e39, -1e39], [18446744073709551615, -9223372036854775808, 0.1]]})",
                     {{}, {}, {}, {}, {{16777216.0f, inf, -inf}, {18446744073709551616.0f, -9223372036854775808.0f, 0.1f}}}}),
    [](const ::testing::TestParamInfo<AcceptedCase>& row) { return std::string(row.param.name); });

TEST(ReaderFailureState, PointsReadBeforeAFailureStayAndASyntaxErrorTouchesNothing) {
    TempDir dir;
    AvatarLists lists;
    // Valid JSON whose second joint is a string: the parser accepts it, and the error arises while
    // the points are being taken over.
    const auto late_failure = dir.write("late.json",
        R"({"left_foot_vertex": [[[1, 2, 3], [4, 5, 6]]], "skeleton": [[1, 2, 3], "bad"]})");
    EXPECT_ANY_THROW(lists.load(late_failure.string()));
    // The foot entry and the first joint were appended before "bad" was reached, and they stay.
    // The reader does not roll back, so a caller that catches the exception must not take the
    // lists for unchanged.
    EXPECT_EQ(lists, (AvatarLists{{{1, 2, 3}}, {{4, 5, 6}}, {}, {}, {{1, 2, 3}}}));

    // The whole file is parsed before any list is touched.
    AvatarLists untouched;
    // The text breaks off after the comma. The foot entry before it is complete and valid, so a
    // reader that filled the lists while parsing would leave two points behind.
    const auto syntax_error = dir.write("broken.json", R"({"left_foot_vertex": [[[1, 2, 3], [4, 5, 6]]], )");
    EXPECT_ANY_THROW(untouched.load(syntax_error.string()));
    EXPECT_EQ(untouched, AvatarLists{});
}

}  // namespace
}  // namespace avatar_test
