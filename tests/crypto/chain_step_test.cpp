// The four-at-a-time chain walk must give exactly the single walk's values.

#include "common/chain_step.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/chain_tags.hpp"

namespace bnv::crypto {
namespace {

// `count` chain values of 32 bytes back to back, each from `byte(j, i)`.
template <typename Byte>
std::vector<std::uint8_t> chain_values(std::size_t count, Byte byte) {
    std::vector<std::uint8_t> values(32 * count);
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t i = 0; i < 32; ++i) values[32 * j + i] = byte(j, i);
    }
    return values;
}

std::span<const std::uint8_t, 32> value(const std::vector<std::uint8_t>& values, std::size_t j) {
    return std::span(values).subspan(32 * j).first<32>();
}

TEST(WalkChains, MatchesTheSingleWalkForEveryGroupSize) {
    const ChainTag& tag = chain_tags::kTree;
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 67u}) {
        const auto values = chain_values(count, [](std::size_t j, std::size_t i) {
            return static_cast<std::uint8_t>(7 * j + i);
        });
        for (auto [start, steps] :
             {std::pair<std::uint64_t, std::uint64_t>{0, 15}, {3, 2}, {9, 0}}) {
            auto walked = values;
            walk_chains(walked, tag, start, steps);
            for (std::size_t j = 0; j < count; ++j) {
                EXPECT_TRUE(std::ranges::equal(value(walked, j),
                                               walk_chain(value(values, j), tag, start, steps)))
                    << "count " << count << " chain " << j << " start " << start;
            }
        }
    }
}

// Each chain with its own start and step count, as signing and verification walk
// them: the grouping by step count must not mix up which value is which.
TEST(WalkChains, OwnStartAndStepsPerChain) {
    const ChainTag& tag = chain_tags::kAccount;
    for (std::size_t count : {1u, 5u, 67u, 300u}) {
        const auto values = chain_values(count, [](std::size_t j, std::size_t i) {
            return static_cast<std::uint8_t>(j ^ (5 * i));
        });
        std::vector<std::uint64_t> starts(count);
        std::vector<std::uint64_t> steps(count);
        for (std::size_t j = 0; j < count; ++j) {
            starts[j] = (j * 7) % 15;
            steps[j] = (j * 11) % 16;
        }
        auto walked = values;
        walk_chains(walked, tag, starts, steps);
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_TRUE(std::ranges::equal(value(walked, j),
                                           walk_chain(value(values, j), tag, starts[j], steps[j])))
                << "count " << count << " chain " << j;
        }
    }
}

}  // namespace
}  // namespace bnv::crypto
