#pragma once
// A chain small enough to see through, for testing the consensus machine alone:
// a block is "blk" || BE64 height || BE32 round || proposer, valid when its height
// is the next one; the leader of a round is the validator at (height + round)
// modulo the count, in address order; the state root is SHA3-256 of "root" and
// the block. Blocks that start with "bad" are refused.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bnv/bft.hpp"
#include "bnv/codec.hpp"
#include "bnv/hash.hpp"

namespace bnv::bft::test {

class FakeChain final : public ConsensusApp {
public:
    explicit FakeChain(ValidatorSet validators) : m_validators(std::move(validators)) {}

    std::string_view chain_id() const override { return "test-chain"; }
    std::uint64_t next_height() const override { return m_height + 1; }
    const ValidatorSet& validators() const override { return m_validators; }

    std::expected<LeaderDraw, std::string> leader(std::uint32_t round) override {
        auto it = m_validators.stakes.begin();
        std::advance(
            it, static_cast<std::ptrdiff_t>((next_height() + round) % m_validators.stakes.size()));
        return LeaderDraw{it->first, beacon(round), {}};
    }
    bool check_leader(std::uint32_t round, const LeaderDraw& draw) override {
        auto expected = leader(round);
        return draw.proposer == expected->proposer && draw.beacon == expected->beacon &&
               draw.checkpoints.empty();
    }
    std::expected<Bytes, std::string> build_block(std::uint32_t round,
                                                  const LeaderDraw& draw) override {
        Writer out;
        out.fixed(text_bytes("blk")).u64(next_height()).u32(round).text(draw.proposer);
        out.u32(static_cast<std::uint32_t>(m_pending));
        return std::move(out).take();
    }
    std::expected<CheckedBlock, std::string> validate_block(ByteView block) override {
        if (block.size() < 3 + 8 + 4 || block[0] != 'b' || block[1] != 'l' || block[2] != 'k')
            return std::unexpected("not a block");
        std::uint64_t height = 0;
        for (std::size_t i = 3; i < 11; ++i) height = (height << 8) | block[i];
        if (height != next_height()) return std::unexpected("block for another height");
        CheckedBlock checked{sha3_256(block), {}, height};
        Bytes rooted(text_bytes("root").begin(), text_bytes("root").end());
        rooted.insert(rooted.end(), block.begin(), block.end());
        checked.state_root = sha3_256(rooted);
        m_candidates.insert(checked.hash);
        return checked;
    }
    std::expected<void, std::string> commit(const Bytes32& block_hash) override {
        if (!m_candidates.contains(block_hash)) return std::unexpected("not validated");
        ++m_height;
        m_candidates.clear();
        return {};
    }
    void reset_candidates() override { m_candidates.clear(); }
    std::expected<void, std::string> submit_transaction(ByteView tx) override {
        if (tx.empty()) return std::unexpected("empty transaction");
        ++m_pending;
        return {};
    }

    Bytes64 beacon(std::uint32_t round) const {
        Writer seed;
        seed.u64(next_height()).u32(round);
        return sha3_512(seed.data());
    }

private:
    ValidatorSet m_validators;
    std::uint64_t m_height = 0;
    std::uint64_t m_pending = 0;
    std::set<Bytes32> m_candidates;
};

}  // namespace bnv::bft::test
