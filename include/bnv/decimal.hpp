#pragma once
// Decimal text of a double, as messages write it.

#include <string>

#include "bnv/export.hpp"

namespace bnv {

// The shortest digits that read back as the same double, in positional notation
// without exponent and without a fractional part for whole numbers (10000.0
// gives "10000", 2^63 gives "9223372036854776000", 1e-7 gives "0.0000001");
// "NaN", "inf", "-inf" and "-0" for the special values.
[[nodiscard]] BNV_API std::string decimal_text(double value);

}  // namespace bnv
