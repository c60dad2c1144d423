// The parameter sets of ML-DSA, SLH-DSA and ML-KEM have one shape: a list of all
// sets numbered from 0, the standard's names read back, and a lookup by public key
// length that finds exactly the sets of that length.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "bnv/slh_dsa.hpp"

namespace bnv {
namespace {

// Checks one family: `sets` lists every set once, at the index of its value;
// `name` and `from_name` agree and refuse the unknown; `with_length(n)` gives the
// sets whose public key (`key_length`) has n bytes.
template <typename Set, std::size_t N, typename Name, typename FromName, typename KeyLength,
          typename WithLength>
void check_family(const std::array<Set, N>& sets, std::string_view prefix, Name name,
                  FromName from_name, KeyLength key_length, WithLength with_length) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::size_t>(sets[i]), i);
        const std::string_view text = name(sets[i]);
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_EQ(from_name(text), sets[i]);
        names.insert(text);

        std::vector<Set> expected;
        for (const Set other : sets)
            if (key_length(other) == key_length(sets[i])) expected.push_back(other);
        EXPECT_EQ(with_length(key_length(sets[i])), expected);
        EXPECT_TRUE(with_length(key_length(sets[i]) + 1).empty());
    }
    EXPECT_EQ(names.size(), N);
    EXPECT_EQ(name(static_cast<Set>(N)), "");
    EXPECT_FALSE(from_name(""));
    EXPECT_FALSE(from_name(std::string(name(sets[0])) + " "));
    EXPECT_TRUE(with_length(0).empty());
}

template <typename Set>
std::vector<Set> listed(std::optional<Set> set) {
    return set ? std::vector<Set>{*set} : std::vector<Set>{};
}

TEST(ParameterSets, OneShapeForEveryFamily) {
    {
        SCOPED_TRACE("ML-DSA");
        check_family(
            kMlDsaParameterSets, "ML-DSA-", ml_dsa_name, ml_dsa_from_name,
            [](MlDsaParameterSet s) { return ml_dsa_sizes(s).public_key; },
            [](std::size_t n) { return listed(ml_dsa_from_public_key_length(n)); });
    }
    {
        SCOPED_TRACE("SLH-DSA");
        check_family(
            kSlhDsaParameterSets, "SLH-DSA-", slh_dsa_name, slh_dsa_from_name,
            [](SlhDsaParameterSet s) { return slh_dsa_sizes(s).public_key; },
            slh_dsa_sets_with_public_key_length);
        // A length is shared by the SHA2 and SHAKE sets and by "s" and "f".
        EXPECT_EQ(slh_dsa_sets_with_public_key_length(32).size(), 4u);
    }
    {
        SCOPED_TRACE("ML-KEM");
        check_family(
            kMlKemParameterSets, "ML-KEM-", ml_kem_name, ml_kem_from_name,
            [](MlKemParameterSet s) { return ml_kem_sizes(s).encapsulation_key; },
            [](std::size_t n) { return listed(ml_kem_from_encapsulation_key_length(n)); });
    }
}

}  // namespace
}  // namespace bnv
