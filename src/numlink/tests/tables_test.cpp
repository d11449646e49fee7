// The two error tables and their lookups.
#include <gtest/gtest.h>

#include <string>

#include <numlib/numlib.h>

#include "numlink_int.h"

TEST(ErrorTables, SizesAndNumbering) {
    ASSERT_EQ(978u, sizeof cmath_err_table / sizeof cmath_err_table[0]);
    ASSERT_EQ(1222u, sizeof cstat_err_table / sizeof cstat_err_table[0]);
    // Second codes count up from the first row; the mathematical table skips
    // 10968 to 10972 before its last twelve rows.
    for (int i = 0; i < 978; ++i) EXPECT_EQ(10002 + i + (i >= 966 ? 5 : 0), cmath_err_table[i].second_code) << i;
    for (int i = 0; i < 1222; ++i) EXPECT_EQ(20002 + i, cstat_err_table[i].second_code) << i;
    for (int64_t s = 10968; s <= 10972; ++s) EXPECT_EQ(-1, cmast_imsl_num_wave_num(s, 1, 0));
    EXPECT_EQ(50000, cmath_err_table[966].library_code);
}

TEST(ErrorTables, EdgeCases) {
    EXPECT_STREQ("MATH_WRONG_NUM_ARGS", cmast_err_name_from_number(101, 1, 1));
    EXPECT_EQ(10002, cmast_imsl_num_wave_num(101, 1, 1));
    EXPECT_STREQ("STAT_MAJOR_VIOLATION", cmast_err_name_from_number(102, 0, 1));
    EXPECT_EQ(20002, cmast_imsl_num_wave_num(102, 0, 1));
    EXPECT_EQ(20002, cmast_imsl_num_wave_num(102, 7, 1));  // any value but 1 is the statistical table
    EXPECT_EQ(10973, cmast_imsl_num_wave_num(50000, 1, 1));
    EXPECT_EQ(21064, cmast_imsl_num_wave_num(65005, 0, 1));
    EXPECT_EQ(65005, cmast_imsl_num_wave_num(21142, 0, 0));
    EXPECT_EQ(65005, cmast_imsl_num_wave_num(21064, 0, 0));
    // Both rows of a repeated name carry the same text; a name finds the first.
    EXPECT_STREQ(cmast_err_name_from_number(21064, 0, 0), cmast_err_name_from_number(21142, 0, 0));
    EXPECT_EQ(21064, cmast_err_number_from_name("STAT_POSITIVE_NM", 0, 0));
    EXPECT_EQ(65005, cmast_err_number_from_name("STAT_POSITIVE_NM", 0, 1));
    // Unknown values and names.
    EXPECT_STREQ("<unknown error>", cmast_err_name_from_number(99999, 1, 1));
    EXPECT_STREQ("<unknown error>", cmast_err_name_from_number(102, 0, 0));
    EXPECT_EQ(-1, cmast_imsl_num_wave_num(99999, 0, 1));
    EXPECT_EQ(-1, cmast_err_number_from_name("MATH_WRONG_NUM_ARGS", 0, 1));
    EXPECT_EQ(-1, cmast_err_number_from_name("math_wrong_num_args", 1, 1));
    EXPECT_EQ(-1, cmast_err_number_from_name(nullptr, 1, 1));
    EXPECT_EQ(-1, cmast_err_number_from_name(nullptr, 0, 0));
}

// The first and last row of every block of the catalogue.
TEST(ErrorTables, FirstAndLastRowOfEveryBlock) {
    struct Row {
        int which;
        const char *name;
        int64_t code, second;
    };
    const Row rows[] = {
#include "block_ends.inc"
    };
    for (const Row &r : rows) {
        // A name finds its first row: the repeated statistical rows (second
        // codes 21137 to 21214) stand 78 rows after their first.
        const bool repeated = r.which != 1 && r.second >= 21137 && r.second <= 21214;
        EXPECT_EQ(r.code, cmast_err_number_from_name(r.name, r.which, 1)) << r.name;
        EXPECT_EQ(repeated ? r.second - 78 : r.second, cmast_err_number_from_name(r.name, r.which, 0)) << r.name;
        // By second code every row is reached, repeated names too.
        EXPECT_STREQ(r.name, cmast_err_name_from_number(r.second, r.which, 0));
        EXPECT_EQ(r.code, cmast_imsl_num_wave_num(r.second, r.which, 0));
    }
}

// Every code the library knows (and so every code it raises) has its name
// in the table of its half.
TEST(ErrorTables, EveryLibraryCodeHasItsName) {
    int named = 0;
    for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
        const int which = half == NUMLIB_HALF_MATH ? 1 : 0;
        for (int64_t code = 0; code <= 70000; ++code) {
            const std::string lib = numlib_error_name(half, code);
            const std::string bridge = cmast_err_name_from_number(code, which, 1);
            if (lib.empty()) {
                EXPECT_EQ("<unknown error>", bridge) << code;
            } else {
                EXPECT_EQ(lib, bridge) << code;
                ++named;
            }
        }
    }
    EXPECT_EQ(978 + 1222 - 78, named);
    for (int64_t code : {int64_t{NUMLIB_MATH_WRONG_NUM_ARGS}, int64_t{NUMLIB_MATH_UNKNOWN_OPTION},
                         int64_t{NUMLIB_MATH_INTEGER_OUT_OF_RANGE}, int64_t{NUMLIB_MATH_BAD_ERROR_TYPE},
                         int64_t{NUMLIB_MATH_OUT_OF_MEMORY}, int64_t{NUMLIB_MATH_MAJOR_VIOLATION}})
        EXPECT_STRNE("<unknown error>", cmast_err_name_from_number(code, 1, 1));
    for (int64_t code : {int64_t{NUMLIB_STAT_MAJOR_VIOLATION}, int64_t{NUMLIB_STAT_UNKNOWN_OPTION},
                         int64_t{NUMLIB_STAT_INTEGER_OUT_OF_RANGE}, int64_t{NUMLIB_STAT_BAD_ERROR_TYPE},
                         int64_t{NUMLIB_STAT_OUT_OF_MEMORY}})
        EXPECT_STRNE("<unknown error>", cmast_err_name_from_number(code, 0, 1));
}
