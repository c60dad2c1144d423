/*
 * Returns the text of BNV_VERSION_STRING, which is fixed at compile time.
 */
#include "bnv/version.hpp"

namespace bnv {

std::string_view version() noexcept { return BNV_VERSION_STRING; }

}  // namespace bnv
