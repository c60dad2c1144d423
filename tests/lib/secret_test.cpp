// The secret holder's guarantees, once for both forms, and the random source.

#include "bnv/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "bnv/random.hpp"

namespace bnv {
namespace {

// The tests fill secrets with known bytes, then move, clone, compare and wipe them, looking at the
// source as well as the destination. A clone taken before the move serves as the reference
// afterwards. The two forms end differently: a wiped Secret<4> still shows four zero bytes, while
// a wiped Secret<> is empty.
static_assert(!std::is_copy_constructible_v<Secret<32>>);
static_assert(!std::is_copy_assignable_v<Secret<32>>);
static_assert(!std::is_copy_constructible_v<Secret<>>);
static_assert(std::is_nothrow_move_constructible_v<Secret<32>>);
static_assert(std::is_nothrow_move_constructible_v<Secret<>>);

// An empty span also gives true, so this alone does not show that there were bytes to wipe.
bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

constexpr std::array<std::uint8_t, 4> kBytes{1, 2, 3, 4};

TEST(Secret, FixedMoveLeavesSourceWipedAndCopiesOnlyOnRequest) {
    Secret<4> a{std::span<const std::uint8_t, 4>(kBytes)};
    const Secret<4> copy = a.clone();
    Secret<4> b = std::move(a);
    EXPECT_TRUE(all_zero(a.view()));  // NOLINT(bugprone-use-after-move): the guarantee under test
    EXPECT_TRUE(std::equal(b.view().begin(), b.view().end(), kBytes.begin()));
    EXPECT_TRUE(b == copy);
    Secret<4> c;
    c = std::move(b);
    EXPECT_TRUE(all_zero(b.view()));  // NOLINT(bugprone-use-after-move)
    c.wipe();
    EXPECT_TRUE(all_zero(c.view()));
    // The wiped holder compares its four zero bytes with 1, 2, 3, 4; the sizes are equal, so the
    // contents decide.
    EXPECT_FALSE(c == copy);
}

TEST(Secret, VariableMoveAndWipeEmpty) {
    Secret<> a{std::span<const std::uint8_t>(kBytes)};
    EXPECT_EQ(a.size(), 4u);
    const Secret<> copy = a.clone();
    Secret<> b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(b == copy);
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(b == copy);
}

TEST(Secret, ConstantTimeEqualComparesEveryByteAndTheLength) {
    const std::array<std::uint8_t, 3> x{9, 9, 9};
    // The cases put the difference in the first byte, in the last byte, and in the length alone:
    // the two-byte prefix matches x as far as it goes but must still be unequal.
    struct Case {
        std::array<std::uint8_t, 3> other;
        std::size_t length;
        bool equal;
    };
    for (const Case& c : {Case{{9, 9, 9}, 3, true}, Case{{8, 9, 9}, 3, false},
                          Case{{9, 9, 8}, 3, false}, Case{{9, 9, 9}, 2, false}}) {
        EXPECT_EQ(constant_time_equal(x, std::span(c.other).first(c.length)), c.equal);
    }
    EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(RandomBytes, FillsAndDiffers) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(random_bytes(a).has_value());
    ASSERT_TRUE(random_bytes(b).has_value());
    EXPECT_FALSE(all_zero(a));  // 2^-512 chance of a false failure
    EXPECT_NE(a, b);
    // A request for no bytes must succeed rather than be reported as a failure.
    EXPECT_TRUE(random_bytes({}).has_value());
}

}  // namespace
}  // namespace bnv
