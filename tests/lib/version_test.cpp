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
    // The version of the public interface: 3.0.0 renamed it (CHANGELOG.md). The
    // node's banner keeps the text "v2.0.0" of its own report, not this version.
    EXPECT_EQ(version(), "3.0.0");
}

}  // namespace
}  // namespace bnv
