/*
 * Checks that decimal_text writes a double with just enough digits to read back as the same value,
 * and in full positions without an exponent, however large or small the number is.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bnv/lib.hpp"

namespace bnv {
namespace {

TEST(DecimalText, ShortestRoundTripDigitsWrittenPositionally) {
    struct Case {
        double value;
        std::string text;
    };
    // 1.5e-300 has 299 zeros between the point and its 15. Negative zero keeps its sign, and the
    // values that are not finite have fixed names.
    const Case cases[] = {
        {10000.0, "10000"},
        {289.0, "289"},
        {9999.5, "9999.5"},
        {9999.99, "9999.99"},
        {0.1, "0.1"},
        {-5000.0, "-5000"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {9223372036854775808.0, "9223372036854776000"},  // 2^63: not its exact binary value
        {0.875 * 0.00001, "0.000008750000000000001"},
        {1.5e-300, "0." + std::string(299, '0') + "15"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {0.0, "0"},
        {-0.0, "-0"},
    };
    for (const Case& c : cases) EXPECT_EQ(decimal_text(c.value), c.text);
    EXPECT_EQ(decimal_text(1e300), "1" + std::string(300, '0'));
}

TEST(DecimalText, ReadsBackAsTheSameDouble) {
    // 4.9e-324 is the smallest positive double, where a lost digit could read back as zero.
    for (double v : {0.1, 1.0 / 3.0, 123456.789e-12, 6.02214076e23, -2.5e-5, 4.9e-324}) {
        const std::string text = decimal_text(v);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

}  // namespace
}  // namespace bnv
