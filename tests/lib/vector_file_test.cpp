// The known-answer reader refuses a record that names a key twice, rather than
// keeping one of the values.

#include "support/vector_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace bnv::test {
namespace {

TEST(VectorFile, DuplicateKeyFailsTheLoad) {
    try {
        (void)load_vectors("reader_duplicate_key.txt", {"msg", "md"});
        FAIL() << "a record with a key twice was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("reader_duplicate_key.txt:5: duplicate key msg"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace bnv::test
