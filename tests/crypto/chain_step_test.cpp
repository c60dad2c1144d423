// The four-at-a-time chain walk must give exactly the single walk's values.

#include "crypto/chain_step.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace bnv::crypto {
namespace {

TEST(WalkChains, MatchesTheSingleWalkForEveryGroupSize) {
    const ChainTag tag("brennovale_lms_v2");
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 67u}) {
        std::vector<std::array<std::uint8_t, 32>> values(count);
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t i = 0; i < 32; ++i)
                values[j][i] = static_cast<std::uint8_t>(7 * j + i);
        }
        for (auto [start, steps] :
             {std::pair<std::uint64_t, std::uint64_t>{0, 15}, {3, 2}, {9, 0}}) {
            auto walked = values;
            walk_chains(walked, tag, start, steps);
            for (std::size_t j = 0; j < count; ++j) {
                EXPECT_EQ(walked[j], walk_chain(values[j], tag, start, steps))
                    << "count " << count << " chain " << j << " start " << start;
            }
        }
    }
}

// Each chain with its own start and step count, as signing and verification walk
// them: the grouping by step count must not mix up which value is which.
TEST(WalkChains, OwnStartAndStepsPerChain) {
    const ChainTag tag("brennovale_pqc_v1");
    for (std::size_t count : {1u, 5u, 67u, 300u}) {
        std::vector<std::array<std::uint8_t, 32>> values(count);
        std::vector<std::uint64_t> starts(count);
        std::vector<std::uint64_t> steps(count);
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t i = 0; i < 32; ++i)
                values[j][i] = static_cast<std::uint8_t>(j ^ (5 * i));
            starts[j] = (j * 7) % 15;
            steps[j] = (j * 11) % 16;
        }
        auto walked = values;
        walk_chains(walked, tag, starts, steps);
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_EQ(walked[j], walk_chain(values[j], tag, starts[j], steps[j]))
                << "count " << count << " chain " << j;
        }
    }
}

}  // namespace
}  // namespace bnv::crypto
