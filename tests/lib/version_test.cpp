// The version macros of the headers and the version of the linked library.

#include "bnv/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bnv {
namespace {

TEST(Version, LinkedLibraryMatchesTheHeadersMacros) {
    EXPECT_EQ(version(), BNV_VERSION_STRING);
    const std::string parts = std::to_string(BNV_VERSION_MAJOR) + "." +
                              std::to_string(BNV_VERSION_MINOR) + "." +
                              std::to_string(BNV_VERSION_PATCH);
    EXPECT_EQ(version(), parts);
    EXPECT_EQ(BNV_VERSION_NUMBER,
              BNV_VERSION_MAJOR * 10000 + BNV_VERSION_MINOR * 100 + BNV_VERSION_PATCH);
    // The version the build was configured with (the project's, in CMakeLists.txt).
    EXPECT_EQ(version(), BNV_PROJECT_VERSION);
}

}  // namespace
}  // namespace bnv
